/*
 * Turns one input line into a LineCall and a call's outcome into one output line. cli_line_call
 * checks the shape of the line from the outside in and stops at the first fault with a text that
 * names it; the command name itself is not looked up here.
 */
#include "shell/cli_lines.hpp"

#include "lib/text.hpp"

namespace kelv {

std::expected<LineCall, std::string> cli_line_call(std::string_view line) {
    nlohmann::json call = parse_outside_json(line);
    if (call.is_discarded()) return std::unexpected(std::string("the line is not JSON"));
    if (!call.is_object()) return std::unexpected(std::string("a call is a JSON object"));
    const auto id = call.find("id");
    if (id == call.end()) return std::unexpected(std::string("the call has no \"id\""));
    const auto command = call.find("command");
    if (command == call.end() || !command->is_string())
        return std::unexpected(std::string("the call has no \"command\" text"));
    LineCall result{std::move(*id), command->get<std::string>(), nullptr};
    if (const auto args = call.find("args"); args != call.end()) {
        // An explicit null is refused, though a line without args yields null.
        if (!args->is_object()) return std::unexpected(std::string("\"args\" must be a JSON object"));
        result.args = std::move(*args);
    }
    return result;
}

std::string cli_line_answer(const nlohmann::json& id, const CommandResult& result) {
    if (result) return json_object_text({{"id", json_text(id)}, {"result", json_text(*result)}});
    return json_object_text({{"error", json_text(result.error())}, {"id", json_text(id)}});
}

}  // namespace kelv
