#pragma once
// The page bridge: the two scripts put into the main window's top-level
// documents, and the messages between the relay script and native code.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/commands.hpp"
#include "lib/config.hpp"

namespace kelv {

// The page side (KBWin, KBNative, new windows, links, F11), stamped: every
// "__VER__" with the version text, then every "__CODE__" with the version
// code; the service host goes in as a JavaScript string.
std::string bridge_page_script(const PackageVersion& version);

// The relay, for the bridge's own script world, holding key.
std::string bridge_relay_script(std::string_view key);

// A fresh random key for this process (128 bits, hex).
std::string bridge_key();

struct BridgeCall {
    nlohmann::json id;  // echoed in the answer
    std::string name;
    nlohmann::json args;  // null when the call has no arguments object
};

// The relay's message: [key, call JSON text]. Nothing for a message that is
// not the relay's (wrong key) or not a call.
std::optional<BridgeCall> bridge_call_from(std::string_view key, std::string_view message_key, std::string_view call_text);

// The answer text the relay hands back to the page side:
// {"id":…,"ok":true,"value":…} or {"error":"…","id":…,"ok":false}.
std::string bridge_answer(const nlohmann::json& id, const CommandResult& result);

}  // namespace kelv
