#pragma once
// Wake-on-LAN, as both brands' power-on uses it: the MAC text rule, the
// magic packet, and the four broadcasts (255.255.255.255 and the set's /24,
// ports 9 then 7).

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "lan/lan_address.hpp"
#include "lan/tv_error.hpp"

namespace kelv {

inline constexpr std::size_t kWolPacketSize = 102;
using MacAddress = std::array<std::uint8_t, 6>;

// Pieces between ':' and '-' (mixed as they come) that are exactly two
// hexadecimal digits, in order; anything else is dropped. Six such pieces
// make the address; any other count is no address.
std::optional<MacAddress> wol_mac(std::string_view text);

// Six 0xFF bytes, then the address sixteen times.
std::array<std::uint8_t, kWolPacketSize> wol_packet(const MacAddress& mac);

// Where the packet goes, in order: the limited broadcast and the set's
// address with its last octet 255, each on port 9 and then 7.
struct WolDestination {
    Ipv4 address;
    std::uint16_t port;
};
std::vector<WolDestination> wol_destinations(Ipv4 television);

// Sends to every destination; succeeds when any send got through, else the
// operating system's text of the last failure.
std::expected<void, TvError> wol_send(const boost::asio::any_io_executor& executor, Ipv4 television,
                                      const MacAddress& mac);

}  // namespace kelv
