// What lg_find reads, SSDP answers and device descriptions, apart from the
// search itself so that the fuzz targets build without the network code.
#include "lg/lg_find.hpp"

#include <algorithm>
#include <cctype>

#include "lib/text.hpp"

namespace kelv {
namespace {

bool ascii_iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// For finding "webos" and "lge" ASCII lower-casing is all that full Unicode
// lower-casing would do: no other character lowers to w, e, b, o, s, l or g.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

std::optional<SsdpMatch> lg_ssdp_rule(std::string_view response) {
    const std::string lower = ascii_lower(response);
    if (lower.find("webos") == std::string::npos && lower.find("lge") == std::string::npos) return std::nullopt;
    SsdpMatch match;
    while (!response.empty()) {
        const auto end = response.find('\n');
        std::string_view line = response.substr(0, end);
        response = end == std::string_view::npos ? std::string_view{} : response.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        if (!ascii_iequals(trim_white_space(line.substr(0, colon)), "LOCATION")) continue;
        match.value = std::string(trim_white_space(line.substr(colon + 1)));
        break;
    }
    return match;
}

std::optional<std::string> xml_value(std::string_view text, std::string_view tag) {
    // Built by appending: g++ 12 at -O3 misreads "<" + std::string(tag) as
    // overlapping copies (-Wrestrict).
    std::string open("<"), close("</");
    open.append(tag).append(">");
    close.append(tag).append(">");
    const auto start = text.find(open);
    if (start == std::string_view::npos) return std::nullopt;
    const auto inner = start + open.size();
    const auto stop = text.find(close, inner);
    if (stop == std::string_view::npos) return std::nullopt;
    std::string value(trim_white_space(text.substr(inner, stop - inner)));
    replace_all(value, "&amp;", "&");
    replace_all(value, "&lt;", "<");
    replace_all(value, "&gt;", ">");
    replace_all(value, "&quot;", "\"");
    replace_all(value, "&apos;", "'");
    if (value.empty()) return std::nullopt;
    return value;
}

}  // namespace kelv
