#pragma once
// kelv-cli --lines: one call per input line, {"id":ID,"command":NAME,
// "args":{...}}, one answer per output line, {"id":ID,"result":VALUE} or
// {"error":TEXT,"id":ID}.

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/commands.hpp"

namespace kelv {

struct LineCall {
    nlohmann::json id;  // any JSON value, echoed in the answer
    std::string command;
    nlohmann::json args;  // null when the line has none
};

// The call on one line, or why the line is not one.
std::expected<LineCall, std::string> cli_line_call(std::string_view line);

// The answer line (without its line break) for a call's outcome.
std::string cli_line_answer(const nlohmann::json& id, const CommandResult& result);

}  // namespace kelv
