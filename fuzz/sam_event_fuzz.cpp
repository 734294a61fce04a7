// Any message a Samsung set sends while a channel waits for its decision:
// never a crash; a failure is one of the rule's codes; a refusal carries the
// message itself, and a pairing admitted without a token never fails on a
// deadline.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/text.hpp"
#include "samsung/sam_pair.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto message = kelv::parse_outside_json(text);
    if (message.is_discarded()) return 0;
    for (const auto pairing : {kelv::Pairing::no, kelv::Pairing::yes}) {
        kelv::SamTokenWait wait{pairing, false};
        const auto step = kelv::sam_token_event(wait, message);
        if (wait.admitted_without_token && pairing == kelv::Pairing::no) std::abort();
        if (step.kind == kelv::SamTokenStep::Kind::failed) {
            if (step.error.code == kelv::TvErrorCode::denied) {
                if (step.error.detail != kelv::json_text(message)) std::abort();
            } else if (step.error.code != kelv::TvErrorCode::timeout) {
                std::abort();
            }
        }
        if (wait.admitted_without_token && kelv::sam_token_failure(wait, {kelv::TvErrorCode::timeout, ""}).kind != kelv::SamTokenStep::Kind::token)
            std::abort();
    }
    return 0;
}
