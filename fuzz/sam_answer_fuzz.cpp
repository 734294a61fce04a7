// Any bytes as a REST answer: parsed or refused with the fixed text, and a
// body is always a suffix of the decoded answer. A body read as JSON is never
// nested deeper than the limit, so writing it cannot exhaust the stack.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/text.hpp"
#include "samsung/sam_rest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto answer = kelv::sam_parse_answer(bytes);
    if (!answer) {
        if (answer.error().detail != kelv::kSamBadAnswerText) std::abort();
        return 0;
    }
    if (!kelv::utf8_lossy(bytes).ends_with(answer->body)) std::abort();
    const auto body = kelv::parse_outside_json(answer->body);
    if (!body.is_discarded()) (void)kelv::json_text(body);
    return 0;
}
