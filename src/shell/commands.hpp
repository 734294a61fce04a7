#pragma once
// The command layer: the one road from a page call to native code. Each call
// is answered exactly once, with a JSON value or an error text.

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/runtime.hpp"

namespace kelv {

namespace platform {
struct AppWindow;
}

using CommandResult = std::expected<nlohmann::json, std::string>;

// The answer handle of one call. The first send() answers; later ones are
// ignored. A handle dropped without an answer answers with an error, so no
// path leaves the page waiting.
class Reply {
public:
    using Sink = std::move_only_function<void(CommandResult)>;

    Reply() = default;
    explicit Reply(Sink sink) : sink_(std::move(sink)) {}
    Reply(Reply&& other) noexcept : sink_(std::exchange(other.sink_, nullptr)) {}
    Reply& operator=(Reply&& other) noexcept;
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    ~Reply();

    void send(CommandResult result);

private:
    Sink sink_;
};

inline constexpr std::string_view kReplyDropped = "command ended without an answer";

struct CommandCall {
    std::string name;
    nlohmann::json args;  // the call's arguments object; null when it has none
    Reply reply;
    platform::AppWindow* window = nullptr;  // the calling window; none in kelv-cli
};

// The body of an asynchronous command: decodes its arguments, does its work.
using AsyncBody = boost::asio::awaitable<CommandResult> (*)(Runtime&, const nlohmann::json& args);

// Runs body as a new task on the run-time and answers reply with its outcome;
// a body that throws is answered with the exception's description.
void command_spawn(Runtime& runtime, AsyncBody body, nlohmann::json args, Reply reply);

// "Command <name> not found"
std::string command_not_found_text(std::string_view command);

// Runs a command that is built in this program: synchronous ones before this
// returns, asynchronous ones as a new task on the run-time (this returns at
// once). A name that is not registered is answered with the not-found text.
void command_handle(Runtime& runtime, CommandCall call);

// A page call as the shell delivers it: the access rule first, with the
// calling window's label and the page's current address, then the command.
void page_call(Runtime& runtime, std::string_view window_label, std::string_view page_address, CommandCall call);

}  // namespace kelv
