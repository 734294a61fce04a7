// The REST port's texts: the request and the reading of the answer, apart
// from the exchange so that the fuzz targets build without the network code.
#include "samsung/sam_rest.hpp"

#include "lib/text.hpp"

namespace kelv {
namespace {

TvError bad_answer() { return {TvErrorCode::connect, std::string(kSamBadAnswerText)}; }

// An unsigned 16-bit decimal: an optional '+', then digits only.
std::optional<std::uint16_t> parse_u16(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    unsigned long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned long>(c - '0');
        if (value > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

}  // namespace

std::string sam_rest_request(const Ipv4& ip, std::string_view method, std::string_view path) {
    return std::string(method) + " " + std::string(path) + " HTTP/1.0\r\nHost: " + ip.text() +
           ":8001\r\nAccept: application/json\r\n" + (method == "GET" ? "" : "Content-Length: 0\r\n") +
           "Connection: close\r\n\r\n";
}

std::expected<RestAnswer, TvError> sam_parse_answer(std::string_view bytes) {
    const std::string text = utf8_lossy(bytes);
    if (!std::string_view(text).starts_with("HTTP/")) return std::unexpected(bad_answer());
    const auto first_space = text.find(' ');
    if (first_space == std::string::npos) return std::unexpected(bad_answer());
    const auto second_space = text.find(' ', first_space + 1);
    const std::string_view piece = std::string_view(text).substr(
        first_space + 1, second_space == std::string::npos ? std::string::npos : second_space - first_space - 1);
    const auto status = parse_u16(trim_white_space(piece));
    if (!status) return std::unexpected(bad_answer());
    const auto blank = text.find("\r\n\r\n");
    return RestAnswer{*status, blank == std::string::npos ? std::string() : text.substr(blank + 4)};
}

}  // namespace kelv
