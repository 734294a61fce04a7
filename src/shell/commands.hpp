#pragma once
// The command layer: the one road from a page call to native code. Each call
// is answered exactly once, with a JSON value or an error text.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/command_result.hpp"
#include "shell/runtime.hpp"

namespace kelv {

struct AppWindow;

struct CommandCall {
    std::string name;
    nlohmann::json args;  // the call's arguments object; null when it has none
    Reply reply;
    AppWindow* window = nullptr;  // the calling window; none in kelv-cli
};

// An asynchronous command as the table binds it: the body gets from the
// run-time only what it uses (its cache, the blocking pool).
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
