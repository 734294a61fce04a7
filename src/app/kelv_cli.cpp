// kelv-cli: runs page commands from a terminal, through the same access
// rule and command layer as the window, as if the packaged start page in
// window "main" had called them: one command, or (--lines) a stream of calls
// that share one run-time and so its television sessions and channels.

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <iostream>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/config.hpp"
#include "lib/text.hpp"
#include "lib/trace.hpp"
#include "platform/console.hpp"
#include "print/net_print.hpp"
#include "shell/access.hpp"
#include "shell/cli_lines.hpp"
#include "shell/commands.hpp"
#include "shell/message_queue.hpp"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr std::string_view kUsage =
    "usage: kelv-cli [--trace] [--page URL] [--window LABEL] COMMAND [ARGS-JSON]\n"
    "       kelv-cli [--trace] [--page URL] [--window LABEL] --lines\n"
    "\n"
    "Runs one Kelv command and prints its JSON result (exit 0) or its error\n"
    "text on standard error (exit 1).\n"
    "\n"
    "  --page URL       the calling page's address (default: the packaged start page)\n"
    "  --window LABEL   the calling window's label (default: main)\n"
    "  --trace          writes each network step to standard error, one line each\n"
    "                   beginning \"trace: \" (client keys and tokens shown as ***)\n"
    "  ARGS-JSON        the arguments object, e.g. '{\"host\":\"192.168.1.50\",\"port\":9100,\"b64\":\"QQ==\"}';\n"
    "                   '-' reads it from standard input (a print job's is refused once it is\n"
    "                   known to be over the data limit); without it the call has no arguments\n"
    "  --lines          reads one call per line from standard input,\n"
    "                   {\"id\":ID,\"command\":NAME,\"args\":{...}} (args may be left out), and\n"
    "                   runs each at once (calls overlap; television sessions and channels\n"
    "                   are kept between them). Writes one line per answer as it is ready:\n"
    "                   {\"id\":ID,\"result\":VALUE} or {\"error\":TEXT,\"id\":ID}; a line that\n"
    "                   is not a call gets {\"error\":REASON,\"id\":null}. At the end of input\n"
    "                   ends the subscriptions still open, waits for the calls still running,\n"
    "                   then exits 0. lg_subscribe writes one line per message of the set,\n"
    "                   {\"id\":ID,\"result\":MESSAGE}, until it ends; lg_unsubscribe {\"id\":ID}\n"
    "                   ends the subscription made on the line of that ID.\n"
    "\n"
    "commands: lg_find lg_pair lg_cmd lg_button lg_pointer lg_subscribe lg_unsubscribe lg_wake\n"
    "          sam_find sam_pair sam_cmd net_print\n"
    "          open_url autostart_get autostart_set fullscreen_get fullscreen_set toggle_fullscreen\n";

// Standard input whole, or nothing once it is known to be longer than
// limit: a file's size is known before anything is read, a pipe's once more
// has come. A file is taken at once: a print job's arguments run to
// megabytes, and growing the text step by step would copy them over and
// over.
std::optional<std::string> read_input(std::size_t limit) {
    constexpr std::size_t kSizedAtOnceUpTo = std::size_t{1} << 26;
    constexpr std::size_t kStep = std::size_t{1} << 16;
    const std::size_t file_size = kelv::platform::console_input_size();
    if (file_size > limit) return std::nullopt;
    std::string text;
    text.reserve(std::min(file_size, kSizedAtOnceUpTo) + 1);
    for (;;) {
        // Reads straight into the text's own room and cuts off what was not
        // read; fread stops short only at the end of input (or on an error).
        const std::size_t used = text.size(), room = std::max(kStep, text.capacity() - used);
        std::size_t n = 0;
        text.resize_and_overwrite(used + room, [&](char* data, std::size_t) {
            n = std::fread(data + used, 1, room, stdin);
            return used + n;
        });
        if (text.size() > limit) return std::nullopt;
        if (n < room) return text;
    }
}

// The most standard input a print job's arguments may take: its Base64
// text has a limit of its own, which the other members and white space leave
// well within this. A longer input is refused before it is held.
constexpr std::size_t kPrintArgsLimit = kelv::kPrintTextLimit + 64 * 1024;

void print(kelv::platform::ConsoleStream stream, std::string_view text) { kelv::platform::console_write(stream, text); }
constexpr auto kOut = kelv::platform::ConsoleStream::output;
constexpr auto kErr = kelv::platform::ConsoleStream::error;

// Lines go out whole, in the order they are ready, from a thread of their
// own: a reader that is slow to take them holds up no set. A
// subscription's messages wait at most kUndeliveredPerCall to a call.
class LineWriter {
public:
    LineWriter() : thread_([this] {
        // What is ready by then goes out in one write: a burst of answers
        // costs the reader one wake-up, not one per line.
        while (auto line = queue_.wait_take()) {
            std::string ready = std::move(line->text);
            while (auto more = queue_.take()) ready += more->text;
            print(kOut, ready);
        }
    }) {}
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;
    // Every line written.
    ~LineWriter() {
        queue_.close();
        thread_.join();
    }
    void answer(std::string line) { queue_.add_answer({{}, std::move(line += '\n')}); }
    void message(std::uint64_t call, std::string line) { queue_.add_message(call, {{}, std::move(line += '\n')}); }

private:
    kelv::MessageQueue queue_;
    std::thread thread_;
};

// The trace's lines go out whole, between the answers' lines if need be.
void start_trace() {
    static std::mutex lock;
    kelv::trace_start([](std::string_view line) {
        std::string text(line);
        text += '\n';
        std::lock_guard guard(lock);
        print(kErr, text);
    });
}

// A call's client key or token, masked in the trace from the start.
void mask_secrets_of(const nlohmann::json& args) {
    if (!kelv::trace_on() || !args.is_object()) return;
    if (const auto key = args.find("key"); key != args.end() && key->is_string())
        kelv::trace_secret(kelv::trim_white_space(key->get_ref<const std::string&>()));
}

// What kelv-cli's calls leave running belongs to its input.
constexpr std::string_view kInputCaller = "kelv-cli";

int run_lines(const std::string& page, const std::string& window) {
    LineWriter out;
    std::uint64_t calls = 0;
    std::mutex lock;
    std::condition_variable all_answered;
    std::size_t running = 0;
    {
        kelv::Runtime runtime;
        // Lines are read in blocks, not a character at a time through C's
        // stdio; nothing else reads standard input in this mode.
        std::ios_base::sync_with_stdio(false);
        std::string line;
        while (std::getline(std::cin, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (kelv::trim_white_space(line).empty()) continue;
            auto call = kelv::cli_line_call(line);
            if (!call) {
                out.answer(kelv::cli_line_answer(nullptr, std::unexpected(std::move(call.error()))));
                continue;
            }
            mask_secrets_of(call->args);
            {
                std::lock_guard guard(lock);
                ++running;
            }
            // A subscription's end is no message of its own.
            const bool sends_messages = kelv::command_sends_messages(call->command);
            kelv::Reply reply([&, id = call->id, sends_messages](kelv::CommandResult result) {
                if (!(sends_messages && result && result->is_null())) out.answer(kelv::cli_line_answer(id, result));
                std::lock_guard guard(lock);
                if (--running == 0) all_answered.notify_all();
            });
            kelv::CallMessages messages = [&out, id = call->id, number = ++calls](nlohmann::json message) {
                out.message(number, kelv::cli_line_answer(id, std::move(message)));
            };
            kelv::CommandCall command{std::move(call->command), std::move(call->args), std::move(reply)};
            command.caller = kInputCaller;
            command.id = call->id;
            command.messages = std::move(messages);
            kelv::page_call(runtime, window, page, std::move(command));
        }
        // The end of input ends the subscriptions still open.
        kelv::caller_ended(runtime, std::string(kInputCaller));
        std::unique_lock guard(lock);
        all_answered.wait(guard, [&] { return running == 0; });
    }
    return 0;
}

int usage(std::string_view problem) {
    if (!problem.empty()) print(kErr, "kelv-cli: " + std::string(problem) + "\n");
    print(kErr, kUsage);
    return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    kelv::platform::console_start();
    const std::vector<std::string> argv_utf8 = kelv::platform::console_arguments(argc, argv);
    argc = static_cast<int>(argv_utf8.size());
    std::string page(kelv::start_page_address());
    std::string window(kelv::kMainWindowLabel);
    std::optional<std::string> command;
    std::optional<std::string> args_text;
    bool lines = false;
    bool tracing = false;

    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv_utf8[static_cast<std::size_t>(i)];
        if (!command && (arg == "--help" || arg == "-h")) {
            print(kOut, kUsage);
            return 0;
        }
        if (!command && arg == "--lines") {
            lines = true;
        } else if (!command && arg == "--trace") {
            tracing = true;
        } else if (!command && (arg == "--page" || arg == "--window")) {
            if (i + 1 >= argc) return usage(std::string(arg) + " needs a value");
            (arg == "--page" ? page : window) = argv_utf8[static_cast<std::size_t>(++i)];
        } else if (!command && arg.starts_with("--")) {
            return usage("unknown option " + std::string(arg));
        } else if (!command) {
            command = arg;
        } else if (!args_text) {
            args_text = arg;
        } else {
            return usage("too many arguments");
        }
    }
    if (tracing) start_trace();
    if (lines) {
        if (command) return usage("--lines takes no command");
        return run_lines(page, window);
    }
    if (!command) return usage("");

    nlohmann::json args;  // null: the call carries no arguments object
    if (args_text) {
        if (*args_text == "-") {
            // A caller the access rule refuses hears that first, as it would
            // with arguments of any size.
            const bool print_job = *command == "net_print" && kelv::access_check(*command, window, page);
            auto input = read_input(print_job ? kPrintArgsLimit : std::numeric_limits<std::size_t>::max());
            if (!input) {
                print(kErr, std::string(kelv::kPrintDataTooLarge) + "\n");
                return kExitFailure;
            }
            args_text = std::move(*input);
        }
        args = kelv::parse_outside_json_consuming(std::move(*args_text));
        if (args.is_discarded()) return usage("ARGS-JSON is not valid JSON");
    }

    mask_secrets_of(args);
    std::promise<kelv::CommandResult> answered;
    auto answer = answered.get_future();
    {
        kelv::Runtime runtime;
        kelv::page_call(runtime, window, page,
                        kelv::CommandCall{*command, std::move(args),
                                          kelv::Reply([&](kelv::CommandResult r) { answered.set_value(std::move(r)); })});
        answer.wait();
    }
    const kelv::CommandResult result = answer.get();
    if (!result) {
        print(kErr, result.error() + "\n");
        return kExitFailure;
    }
    print(kOut, kelv::json_text(*result) + "\n");
    return 0;
}
