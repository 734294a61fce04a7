/*
 * Fills two script templates and translates the relay's messages to and from native calls.
 * bridge_call_from has to be given the key that was stamped into the relay script, and it parses a
 * message only after the keys match. The call's id is carried through to the answer text, for a
 * success and an error alike.
 */
#include "lib/bridge.hpp"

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

std::string_view as_text(const unsigned char* bytes, std::size_t size) {
    return std::string_view(reinterpret_cast<const char*>(bytes), size);
}

}  // namespace

std::string bridge_page_script(const PackageVersion& version) {
    std::string script(as_text(kBridgePageTemplate, kBridgePageTemplate_size));
    replace_all(script, "__HOST__", json_text(std::string(service_host())));
    replace_all(script, "__VER__", version_text(version));
    replace_all(script, "__CODE__", std::to_string(version_code(version)));
    return script;
}

std::string bridge_relay_script(std::string_view key) {
    std::string script(as_text(kBridgeRelayTemplate, kBridgeRelayTemplate_size));
    replace_all(script, "__HOST__", json_text(std::string(service_host())));
    // The key goes in last, so its text is not searched for the other placeholder.
    replace_all(script, "__KEY__", json_text(std::string(key)));
    return script;
}

std::string bridge_key() {
    std::random_device random;
    std::string key;
    for (int i = 0; i < 4; ++i) {
        // Eight hex digits and the terminating zero. Zero padding keeps each part at full width,
        // 0x1a giving "0000001a", so four parts make 32 digits.
        char part[9];
        std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(random()));
        key += part;
    }
    return key;
}

std::optional<BridgeCall> bridge_call_from(std::string_view key, std::string_view message_key, std::string_view call_text) {
    // Without the empty test, an unset key would match an empty message key.
    if (key.empty() || message_key != key) return std::nullopt;
    auto call = nlohmann::json::parse(call_text, nullptr, false);
    // Parsing with exceptions off turns malformed text into a discarded value, which is not an
    // object either.
    if (!call.is_object()) return std::nullopt;
    const auto id = call.find("id");
    const auto name = call.find("cmd");
    if (id == call.end() || !id->is_number_integer() || name == call.end() || !name->is_string()) return std::nullopt;
    BridgeCall result{*id, name->get<std::string>(), nullptr};
    if (const auto args = call.find("args"); args != call.end()) result.args = std::move(*args);
    return result;
}

std::string bridge_answer(const nlohmann::json& id, const CommandResult& result) {
    if (result) return json_text({{"id", id}, {"ok", true}, {"value", *result}});
    return json_text({{"id", id}, {"ok", false}, {"error", result.error()}});
}

}  // namespace kelv
