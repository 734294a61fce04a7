// The commands' texts and the messages they become, apart from the sending
// so that the fuzz targets build without the network code.
#include "samsung/sam_cmd.hpp"

#include <algorithm>
#include <array>

#include "lan/button_name.hpp"
#include "lib/base64.hpp"
#include "lib/text.hpp"

namespace kelv {
namespace {

using nlohmann::json;

// Looked up in this order: a document with both "key" and "wol" wakes the set.
constexpr std::array<std::pair<std::string_view, SamActionKind>, 8> kActions = {{
    {"wol", SamActionKind::wol},
    {"state", SamActionKind::state},
    {"app", SamActionKind::app},
    {"close", SamActionKind::close},
    {"key", SamActionKind::key},
    {"launch", SamActionKind::launch},
    {"text", SamActionKind::text},
    {"apps", SamActionKind::apps},
}};

// A member of another type reads like a missing one: {"key": 5} gives an empty argument, which the
// name check in sam_cmd then refuses.
std::string string_member(const json& document, std::string_view name) {
    const auto it = document.find(name);
    return it != document.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool is_ascii_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

std::expected<SamAction, std::string> sam_action(std::string_view cmd) {
    const json document = parse_outside_json(cmd);
    // Asked before is_object, which is false for a discarded document too: broken text gives the
    // invalid error, while well-formed JSON such as [1] gives the unknown one.
    if (document.is_discarded()) return std::unexpected(std::string(kSamCommandInvalid));
    if (!document.is_object()) return std::unexpected(std::string(kSamCommandUnknown));
    for (const auto& [name, kind] : kActions) {
        // Presence alone decides, whatever the value: {"state": null} asks for the state, and
        // {"key": 5, "text": "a"} is a key action with an empty argument, not a text action.
        if (!document.contains(name)) continue;
        SamAction action{kind, string_member(document, name), {}};
        if (kind == SamActionKind::launch) action.url = string_member(document, "url");
        return action;
    }
    return std::unexpected(std::string(kSamCommandUnknown));
}

bool sam_is_app_id(std::string_view id) {
    // The length is tested first, so an overlong id is refused without a walk through its
    // characters.
    return !id.empty() && id.size() <= kSamAppIdMax &&
           std::ranges::all_of(id, [](char c) { return is_ascii_alnum(c) || c == '-' || c == '.' || c == '_'; });
}

bool sam_is_key_name(std::string_view name) { return is_button_name(name); }

std::string sam_key_message(std::string_view key_name) {
    // The values are JSON texts already, hence the quotes inside the raw strings; "Option" is the
    // string "false", not a boolean. The key name goes through json_text to get its quotes and
    // escapes.
    const std::string params = json_object_text({{"Cmd", R"("Click")"},
                                                 {"DataOfCmd", json_text(json(key_name))},
                                                 {"Option", R"("false")"},
                                                 {"TypeOfRemote", R"("SendRemoteKey")"}});
    // params goes in as it is and becomes a nested object; quoting it again would make it a
    // string.
    return json_object_text({{"method", R"("ms.remote.control")"}, {"params", params}});
}

std::vector<json> sam_text_messages(std::string_view text) {
    // The typed text travels as Base64 in "Cmd": "hi" becomes "aGk=". The order matters, because
    // the second message ends the input.
    return {json{{"method", "ms.remote.control"},
                 {"params", {{"Cmd", base64_encode(text)}, {"DataOfCmd", "base64"}, {"TypeOfRemote", "SendInputString"}}}},
            json{{"method", "ms.remote.control"}, {"params", {{"TypeOfRemote", "SendInputEnd"}}}}};
}

json sam_app_list_message() {
    // The reply comes as an event of this same name, which app_list waits for.
    return json{{"method", "ms.channel.emit"}, {"params", {{"event", "ed.installedApp.get"}, {"to", "host"}}}};
}

json sam_launch_message(std::string_view app_id, std::string_view meta_tag) {
    // metaTag is sent even when empty, as it is for a launch document without "url".
    return json{{"method", "ms.channel.emit"},
                {"params",
                 {{"data", {{"action_type", "NATIVE_LAUNCH"}, {"appId", app_id}, {"metaTag", meta_tag}}},
                  {"event", "ed.apps.launch"},
                  {"to", "host"}}}};
}

}  // namespace kelv
