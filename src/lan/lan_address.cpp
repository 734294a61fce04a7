/*
 * Turns host text into a private IPv4 address in stages, trimming, strict parse, then range check,
 * and picks the refusal text by the stage that failed and the kind of device.
 */
#include "lan/lan_address.hpp"

#include "lib/text.hpp"

namespace kelv {
namespace {

constexpr std::size_t kMaxAddressLength = 15;  // "255.255.255.255"

}  // namespace

std::string Ipv4::text() const {
    return std::to_string(octets[0]) + "." + std::to_string(octets[1]) + "." + std::to_string(octets[2]) + "." +
           std::to_string(octets[3]);
}

std::optional<Ipv4> parse_ipv4(std::string_view text) {
    if (text.size() > kMaxAddressLength) return std::nullopt;
    Ipv4 address;
    std::size_t pos = 0;
    for (std::size_t field = 0; field < 4; ++field) {
        if (field > 0) {
            if (pos >= text.size() || text[pos] != '.') return std::nullopt;
            ++pos;
        }
        const std::size_t start = pos;
        unsigned value = 0;
        // Stopping at three digits keeps value at 999 or less, so it cannot overflow; in
        // "1921.1.1.1" the field ends after 192 and the next one fails on the '1' found where a
        // dot must be.
        while (pos < text.size() && pos - start < 3 && text[pos] >= '0' && text[pos] <= '9')
            value = value * 10 + static_cast<unsigned>(text[pos++] - '0');
        const std::size_t digits = pos - start;
        // A lone "0" passes but "010" does not, as some parsers read a leading zero as octal.
        if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return std::nullopt;
        address.octets[field] = static_cast<std::uint8_t>(value);
    }
    if (pos != text.size()) return std::nullopt;
    return address;
}

bool is_private_ipv4(const Ipv4& address) {
    const auto a = address.octets[0], b = address.octets[1];
    // The mask drops the low four bits, so b from 16 to 31 matches: 31 gives 16, while 32 stays
    // 32.
    return a == 10 || (a == 172 && (b & 0xF0) == 16) || (a == 192 && b == 168);
}

std::expected<Ipv4, std::string> lan_ipv4(std::string_view host, DeviceKind kind) {
    const bool tv = kind == DeviceKind::television;
    const auto address = parse_ipv4(trim_white_space(host));
    if (!address) return std::unexpected(std::string(tv ? kTvAddressInvalid : kPrinterAddressInvalid));
    if (!is_private_ipv4(*address)) return std::unexpected(std::string(tv ? kTvAddressNotLocal : kPrinterAddressNotLocal));
    return *address;
}

}  // namespace kelv
