#pragma once
// The command layer: the one road from a page call to native code. Each call
// is answered exactly once, with a JSON value or an error text.

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/command_result.hpp"
#include "lib/command_task.hpp"
#include "shell/runtime.hpp"

namespace kelv {

struct AppWindow;

// Takes the messages of a call that has more than one (a subscription),
// in order, before its answer; on the set's event loop, so it must not
// wait.
using CallMessages = std::function<void(nlohmann::json message)>;

struct CommandCall {
    std::string name;
    nlohmann::json args;  // the call's arguments object; null when it has none
    Reply reply;
    AppWindow* window = nullptr;  // the calling window; none in kelv-cli
    // Who called: a document, or kelv-cli's input. What a call leaves
    // running (subscriptions) belongs to it, named by the call's id.
    std::string caller{};
    nlohmann::json id{};
    CallMessages messages{};  // empty: the caller takes no messages
};

// What a command that answers more than once, or acts on what another call
// left running, gets of its call.
struct CallerOf {
    std::string caller;
    std::string id;  // the call's id as JSON text
    CallMessages messages;
};

// An asynchronous command as the table binds it: the body gets from the
// run-time only what it uses (its cache, the blocking pool).
using AsyncBody = boost::asio::awaitable<CommandResult> (*)(Runtime&, const nlohmann::json& args);

// Such a command's first part runs where the call is made (see CommandTask).
using CallerBody = CommandStart (*)(Runtime&, const nlohmann::json& args, CallerOf caller);

// Whether the command answers more than once: its messages, then, at its
// end, null (or what ended it).
bool command_sends_messages(std::string_view command);

// The caller has gone (its document was left or reloaded, kelv-cli's input
// ended): everything its calls left running ends, subscriptions with
// "unsubscribe" sent. May be called from any thread.
void caller_ended(Runtime& runtime, std::string caller);

// The text for a call that answers more than once from a caller that takes
// no messages.
inline constexpr std::string_view kCallNeedsMessages = "this command sends messages: run it with kelv-cli --lines";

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
