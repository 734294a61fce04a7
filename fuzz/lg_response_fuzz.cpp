// Any SSDP response text through the LG rule: accepted only with "webos" or
// "lge" in it, and a LOCATION value never carries surrounding white space.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lg/lg_find.hpp"
#include "lib/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = kelv::utf8_lossy(std::string_view(reinterpret_cast<const char*>(data), size));
    const auto match = kelv::lg_ssdp_rule(text);
    if (!match) return 0;
    std::string lower = text;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.find("webos") == std::string::npos && lower.find("lge") == std::string::npos) std::abort();
    if (match->value && kelv::trim_white_space(*match->value) != *match->value) std::abort();
    return 0;
}
