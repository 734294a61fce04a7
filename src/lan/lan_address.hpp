#pragma once
// The local-network address rule: the page may only name devices by a plain
// dotted-decimal IPv4 address in one of the three private ranges.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kelv {

enum class DeviceKind { television, printer };

struct Ipv4 {
    std::array<std::uint8_t, 4> octets{};

    // Canonical dotted decimal, without leading zeros.
    std::string text() const;
    friend bool operator==(const Ipv4&, const Ipv4&) = default;
};

inline constexpr std::string_view kTvAddressInvalid = "некорректный адрес телевизора";
inline constexpr std::string_view kTvAddressNotLocal = "адрес телевизора должен быть из локальной сети";
inline constexpr std::string_view kPrinterAddressInvalid = "некорректный адрес принтера";
inline constexpr std::string_view kPrinterAddressNotLocal = "адрес принтера должен быть из локальной сети";

// Strict dotted-decimal parse (no trimming): four fields of one to three
// digits, none above 255, no leading zeros.
std::optional<Ipv4> parse_ipv4(std::string_view text);

// True for 10/8, 172.16/12 and 192.168/16.
bool is_private_ipv4(const Ipv4& address);

// Trims Unicode white space, parses and checks the range; a refusal is the
// fixed text for the kind of device.
std::expected<Ipv4, std::string> lan_ipv4(std::string_view host, DeviceKind kind);

}  // namespace kelv
