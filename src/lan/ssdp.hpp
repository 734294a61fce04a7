#pragma once
// Finding devices on the local network: an SSDP search, and a scan of the
// computer's own /24 for hosts that accept a TCP connection. Best effort:
// trouble only makes the lists shorter.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "lan/lan_address.hpp"

namespace kelv {

inline constexpr std::chrono::seconds kSsdpWindow{3};
inline constexpr std::size_t kSsdpReceiveBuffer = 2048;
inline constexpr std::size_t kSsdpMaxResponders = 256;
inline constexpr std::size_t kScanBatch = 64;
inline constexpr std::chrono::milliseconds kScanConnectLimit{300};
inline constexpr std::chrono::seconds kScanLimit{7};

// What a response rule makes of one response: accepted, with the value it
// takes from it (possibly none).
struct SsdpMatch {
    std::optional<std::string> value;
};
using SsdpRule = std::optional<SsdpMatch> (*)(std::string_view response);

struct SsdpFound {
    Ipv4 address;
    std::optional<std::string> value;
};

// Sends request twice to 239.255.255.250:1900 and, for 3 seconds from the
// second send, collects the first accepted response of each private IPv4
// sender, in arrival order, up to kSsdpMaxResponders senders. Fails only when
// its socket cannot be made.
boost::asio::awaitable<std::expected<std::vector<SsdpFound>, std::string>> ssdp_search(std::string_view request,
                                                                                      SsdpRule rule);

struct ScanFound {
    Ipv4 address;
    std::uint16_t port;
};

// Probes x.y.z.1 to x.y.z.254 of the computer's own /24 (not itself), 64 at
// a time, each port in order with 300 ms per connection; the first port that
// accepts is reported. Empty when the computer has no private address, or
// when the whole scan takes longer than 7 seconds.
boost::asio::awaitable<std::vector<ScanFound>> lan_port_scan(std::vector<std::uint16_t> ports);

}  // namespace kelv
