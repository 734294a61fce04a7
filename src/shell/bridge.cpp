/*
 * Builds the two scripts for the page from byte-array templates, reads the calls that the relay
 * sends and writes the answers. A key from bridge_key is meant for the relay script and must come
 * back with each message; bridge_call_from checks it before bridge_call_parse reads the call's
 * text. bridge_message and bridge_answer repeat the id of the call, and bridge_sender_page picks
 * the address to judge it by.
 */
#include "shell/bridge.hpp"

#include <array>
#include <cstdio>
#include <random>

#include "lib/text.hpp"

namespace kelv {

extern const unsigned char kBridgePageTemplate[];
extern const std::size_t kBridgePageTemplate_size;
extern const unsigned char kBridgeRelayTemplate[];
extern const std::size_t kBridgeRelayTemplate_size;

namespace {

// The size is passed along because the view does not look for a terminating zero.
std::string_view as_text(const unsigned char* bytes, std::size_t size) {
    return std::string_view(reinterpret_cast<const char*>(bytes), size);
}

}  // namespace

std::string bridge_page_script(const PackageVersion& version) {
    std::string script(as_text(kBridgePageTemplate, kBridgePageTemplate_size));
    replace_all(script, "__ORIGIN__", json_text(service_origin()));
    replace_all(script, "__VER__", version_text(version));
    replace_all(script, "__CODE__", std::to_string(version_code(version)));
    return script;
}

std::string bridge_relay_script(std::string_view key) {
    std::string script(as_text(kBridgeRelayTemplate, kBridgeRelayTemplate_size));
    replace_all(script, "__ORIGIN__", json_text(service_origin()));
    replace_all(script, "__KEY__", json_text(std::string(key)));
    return script;
}

std::string bridge_key() {
    std::random_device random;
    std::string key;
    for (int i = 0; i < 4; ++i) {
        // Eight hexadecimal digits and the terminating zero. The format pads small numbers, 255
        // becoming 000000ff, so four parts make 32 characters.
        char part[9];
        std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(random()));
        key += part;
    }
    return key;
}

std::optional<BridgeCall> bridge_call_from(std::string_view key, std::string_view message_key,
                                           std::string_view sender_origin, std::string_view call_text) {
    // An empty key is refused first, since an empty message_key would otherwise match it.
    if (key.empty() || message_key != key) return std::nullopt;
    return bridge_call_parse(call_text, sender_origin);
}

std::optional<BridgeCall> bridge_call_parse(std::string_view call_text, std::string_view sender_origin) {
    auto call = parse_outside_json(call_text);
    if (!call.is_object()) return std::nullopt;
    const auto id = call.find("id");
    const auto name = call.find("cmd");
    if (id == call.end() || !id->is_number_integer() || name == call.end() || !name->is_string()) return std::nullopt;
    BridgeCall result{*id, name->get<std::string>(), nullptr, std::string(sender_origin)};
    if (const auto args = call.find("args"); args != call.end()) result.args = std::move(*args);
    return result;
}

std::string_view bridge_sender_page(const BridgeCall& call, std::string_view committed_origin) {
    // The returned view points into call, which must outlive it.
    if (call.sender_origin.empty() || call.sender_origin != committed_origin) return {};
    return call.sender_origin;
}

std::string bridge_message(const nlohmann::json& id, const nlohmann::json& message) {
    return json_object_text({{"id", json_text(id)}, {"push", json_text(message)}});
}

std::string bridge_answer(const nlohmann::json& id, const CommandResult& result) {
    // Values handed to json_object_text are JSON text already, which is why true is written
    // without quotes of its own.
    if (result) return json_object_text({{"id", json_text(id)}, {"ok", "true"}, {"value", json_text(*result)}});
    return json_object_text({{"error", json_text(result.error())}, {"id", json_text(id)}, {"ok", "false"}});
}

}  // namespace kelv
