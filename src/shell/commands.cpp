#include "shell/commands.hpp"

#include <algorithm>
#include <array>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "lg/lg_button.hpp"
#include "lg/lg_pointer.hpp"
#include "lg/lg_cmd.hpp"
#include "lg/lg_find.hpp"
#include "lg/lg_session.hpp"
#include "lg/lg_subscribe.hpp"
#include "lg/lg_wake.hpp"
#include "print/net_print.hpp"
#include "samsung/sam_cmd.hpp"
#include "samsung/sam_find.hpp"
#include "samsung/sam_pair.hpp"
#include "shell/access.hpp"
#include "shell/command_names.hpp"
#include "shell/preferences.hpp"
#include "lib/text.hpp"

namespace kelv {
namespace {

namespace asio = boost::asio;

// A command for a set runs on that set's event loop; any other on the next
// loop in turn.
DeviceExecutor loop_for(Runtime& runtime, const nlohmann::json& args) {
    if (args.is_object())
        if (const auto host = args.find("host"); host != args.end() && host->is_string())
            return runtime.async.for_set(host->get_ref<const std::string&>());
    return runtime.async.for_task();
}

struct AsyncCommand {
    std::string_view name;
    AsyncBody run;
};

// Runs on the calling (window) thread; may keep the reply for a later answer
// on that same thread.
using SyncBody = void (*)(const CommandCall& call, Reply reply);

struct SyncCommand {
    std::string_view name;
    SyncBody run;
};

// Every command the program has, each with its body; the access rule takes
// its list of names from here. Each entry hands its body the part of the run-time it uses and nothing
// more, so the device modules know nothing of one another.
constexpr std::array kAsyncCommands = {
    AsyncCommand{"lg_button",
                 [](Runtime& r, const nlohmann::json& args) { return lg_button_command(r.lg_sessions, args); }},
    AsyncCommand{"lg_pointer",
                 [](Runtime& r, const nlohmann::json& args) { return lg_pointer_command(r.lg_sessions, args); }},
    AsyncCommand{"lg_cmd", [](Runtime& r, const nlohmann::json& args) { return lg_cmd_command(r.lg_sessions, args); }},
    AsyncCommand{"lg_find", [](Runtime&, const nlohmann::json& args) { return lg_find_command(args); }},
    AsyncCommand{"lg_pair", [](Runtime&, const nlohmann::json& args) { return lg_pair_command(args); }},
    AsyncCommand{"lg_wake", [](Runtime&, const nlohmann::json& args) { return lg_wake_command(args); }},
    AsyncCommand{"net_print",
                 [](Runtime& r, const nlohmann::json& args) { return net_print_command(r.blocking, args); }},
    AsyncCommand{"sam_cmd",
                 [](Runtime& r, const nlohmann::json& args) { return sam_cmd_command(r.sam_channels, args); }},
    AsyncCommand{"sam_find", [](Runtime&, const nlohmann::json& args) { return sam_find_command(args); }},
    AsyncCommand{"sam_pair", [](Runtime&, const nlohmann::json& args) { return sam_pair_command(args); }},
};

struct CallerCommand {
    std::string_view name;
    CallerBody run;
    bool sends_messages;
};

constexpr std::array kCallerCommands = {
    CallerCommand{"lg_subscribe",
                  [](Runtime& r, const nlohmann::json& args, CallerOf of) {
                      return lg_subscribe_command(r.lg_sessions, r.lg_subscriptions, args, std::move(of.caller),
                                                  std::move(of.id), std::move(of.messages), loop_for(r, args));
                  },
                  true},
    CallerCommand{"lg_unsubscribe",
                  [](Runtime& r, const nlohmann::json& args, CallerOf of) {
                      return lg_unsubscribe_command(r.lg_subscriptions, args, std::move(of.caller));
                  },
                  false},
};

constexpr std::array kSyncCommands = {
    SyncCommand{"open_url", open_url_command},
    SyncCommand{"autostart_get", autostart_get_command},
    SyncCommand{"autostart_set", autostart_set_command},
    SyncCommand{"fullscreen_get", fullscreen_get_command},
    SyncCommand{"fullscreen_set", fullscreen_set_command},
    SyncCommand{"toggle_fullscreen", toggle_fullscreen_command},
};

// The names of the tables, in one list.
constexpr auto kCommandNames = [] {
    std::array<std::string_view, kAsyncCommands.size() + kCallerCommands.size() + kSyncCommands.size()> names{};
    auto next = std::ranges::transform(kAsyncCommands, names.begin(), &AsyncCommand::name).out;
    next = std::ranges::transform(kCallerCommands, next, &CallerCommand::name).out;
    std::ranges::transform(kSyncCommands, next, &SyncCommand::name);
    return names;
}();

// The rest of a call made in two parts.
asio::awaitable<void> finish_task(asio::awaitable<CommandResult> task, Reply reply) {
    CommandResult result;
    try {
        result = co_await std::move(task);
    } catch (const std::exception& e) {
        result = std::unexpected(std::string(e.what()));
    } catch (...) {
        result = std::unexpected(std::string(kReplyDropped));
    }
    reply.send(std::move(result));
}

template <class Body>
asio::awaitable<void> run_task(Runtime& runtime, Body body, nlohmann::json args, Reply reply) {
    // The body's task refers to args, which this frame keeps until it ends.
    auto task = body(runtime, args);
    co_await finish_task(std::move(task), std::move(reply));
}

}  // namespace

std::span<const std::string_view> command_names() { return kCommandNames; }

std::string command_not_found_text(std::string_view command) {
    return "Command " + std::string(command) + " not found";
}

void command_handle(Runtime& runtime, CommandCall call) {
    if (const auto sync = std::ranges::find(kSyncCommands, call.name, &SyncCommand::name); sync != kSyncCommands.end()) {
        // A body that throws has its reply answered as it unwinds; nothing
        // it throws may reach the window's event loop.
        try {
            sync->run(call, std::move(call.reply));
        } catch (...) {
        }
        return;
    }
    if (const auto with_caller = std::ranges::find(kCallerCommands, call.name, &CallerCommand::name);
        with_caller != kCallerCommands.end()) {
        if (with_caller->sends_messages && !call.messages) {
            call.reply.send(std::unexpected(std::string(kCallNeedsMessages)));
            return;
        }
        // Its first part here, in the caller's order; a body that throws
        // is answered with the exception's description.
        CommandStart started = std::unexpected(std::string(kReplyDropped));
        try {
            started = with_caller->run(runtime, call.args,
                                       CallerOf{std::move(call.caller), json_text(call.id), std::move(call.messages)});
        } catch (const std::exception& e) {
            started = std::unexpected(std::string(e.what()));
        } catch (...) {
        }
        if (!started) {
            call.reply.send(std::unexpected(std::move(started.error())));
            return;
        }
        auto loop = std::move(started->loop);
        asio::co_spawn(loop, finish_task(std::move(started->task), std::move(call.reply)), asio::detached);
        return;
    }
    const auto async = std::ranges::find(kAsyncCommands, call.name, &AsyncCommand::name);
    if (async == kAsyncCommands.end()) {
        call.reply.send(std::unexpected(command_not_found_text(call.name)));
        return;
    }
    command_spawn(runtime, async->run, std::move(call.args), std::move(call.reply));
}

void command_spawn(Runtime& runtime, AsyncBody body, nlohmann::json args, Reply reply) {
    const auto loop = loop_for(runtime, args);
    asio::co_spawn(loop, run_task(runtime, body, std::move(args), std::move(reply)), asio::detached);
}

bool command_sends_messages(std::string_view command) {
    const auto found = std::ranges::find(kCallerCommands, command, &CallerCommand::name);
    return found != kCallerCommands.end() && found->sends_messages;
}

void caller_ended(Runtime& runtime, std::string caller) {
    // Here and now: the calls the caller made before it went have taken
    // their places already.
    lg_end_subscriptions(runtime.lg_subscriptions, caller);
}

void page_call(Runtime& runtime, std::string_view window_label, std::string_view page_address, CommandCall call) {
    if (auto allowed = access_check(call.name, window_label, page_address); !allowed) {
        call.reply.send(std::unexpected(std::move(allowed.error())));
        return;
    }
    command_handle(runtime, std::move(call));
}

}  // namespace kelv
