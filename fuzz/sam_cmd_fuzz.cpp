// Any cmd text through the Samsung action choice and the argument rules:
// never a crash; a refusal is one of the fixed texts; what the rules let
// through is what they promise.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lib/text.hpp"
#include "samsung/sam_cmd.hpp"
#include "lan/wake_on_lan.hpp"

namespace {

bool plain(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto action = kelv::sam_action(text);
    if (!action) {
        if (action.error() != kelv::kSamCommandInvalid && action.error() != kelv::kSamCommandUnknown) std::abort();
    } else if (action->kind != kelv::SamActionKind::launch && !action->url.empty()) {
        std::abort();
    }

    // The same bytes as a MAC text, an application id and a key name.
    if (const auto mac = kelv::wol_mac(text)) {
        const auto packet = kelv::wol_packet(*mac);
        if (!std::equal(packet.begin() + 6, packet.begin() + 12, mac->begin())) std::abort();
    }
    if (kelv::sam_is_key_name(text)) {
        if (text.empty() || text.size() > kelv::kSamKeyNameMax || !std::ranges::all_of(text, plain)) std::abort();
        (void)kelv::json_text(kelv::sam_key_message(text));
    }
    if (kelv::sam_is_app_id(text)) {
        if (text.empty() || text.size() > kelv::kSamAppIdMax) std::abort();
        if (!std::ranges::all_of(text, [](char c) { return plain(c) || c == '-' || c == '.'; })) std::abort();
        (void)kelv::json_text(kelv::sam_launch_message(text, text));
    }
    return 0;
}
