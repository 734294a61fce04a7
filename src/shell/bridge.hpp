#pragma once
// The page bridge: the two scripts put into the main window's top-level
// documents, and the messages between the relay script and native code.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/config.hpp"
#include "shell/commands.hpp"

namespace kelv {

// The page side (KBWin, KBNative, new windows, links, F11), stamped: every
// "__VER__" with the version text, then every "__CODE__" with the version
// code; the service's origin goes in as a JavaScript string. It acts only in
// documents of exactly that origin.
std::string bridge_page_script(const PackageVersion& version);

// The relay, for the bridge's own script world, holding key; like the page
// side it starts only in documents of the service's origin.
std::string bridge_relay_script(std::string_view key);

// A fresh random key for this process (128 bits, hex).
std::string bridge_key();

struct BridgeCall {
    nlohmann::json id;  // echoed in the answer
    std::string name;
    nlohmann::json args;  // null when the call has no arguments object
    // The origin of the document whose relay sent the call, as that relay
    // recorded it when the document started.
    std::string sender_origin;
};

// The relay's message: [key, sender origin, call JSON text]. Nothing for a
// message that is not the relay's (wrong key) or not a call.
std::optional<BridgeCall> bridge_call_from(std::string_view key, std::string_view message_key,
                                           std::string_view sender_origin, std::string_view call_text);

// A call's JSON text, {"id":…,"cmd":…,"args":…}, from the document of
// sender_origin; nothing when the text is not a call.
std::optional<BridgeCall> bridge_call_parse(std::string_view call_text, std::string_view sender_origin);

// The page address the access rule decides on: the sender's origin while
// its document is the one the view last committed (committed_origin, see
// page_origin), otherwise empty, which the rule refuses. A document that is
// being replaced can still run scripts; its calls must not borrow the
// address of the next one.
std::string_view bridge_sender_page(const BridgeCall& call, std::string_view committed_origin);

// A message of a call that has more than one, as the page side takes it:
// {"id":…,"push":…}. The call's answer ends it.
std::string bridge_message(const nlohmann::json& id, const nlohmann::json& message);

// The answer text the relay hands back to the page side:
// {"id":…,"ok":true,"value":…} or {"error":"…","id":…,"ok":false}.
std::string bridge_answer(const nlohmann::json& id, const CommandResult& result);

}  // namespace kelv
