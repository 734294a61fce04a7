/*
 * Wakes a television over the local network: the text form of its hardware address is parsed into
 * bytes, these are expanded into a magic packet, and the packet is broadcast over UDP to several
 * destinations. Sending is synchronous and reports only whether the system accepted a datagram,
 * not whether the set woke.
 */
#include "lan/wake_on_lan.hpp"

#include <boost/asio/ip/udp.hpp>

#include "platform/os_error.hpp"

namespace kelv {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;

constexpr std::uint16_t kWolPorts[] = {9, 7};

std::optional<std::uint8_t> hex_digit(char c) {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
    return std::nullopt;
}

}  // namespace

// Splits at each ':' or '-' and keeps the pieces that are exactly two hex digits, skipping others
// silently: "zz-AA:BB:CC:DD:EE:FF" still parses, while "AABBCCDDEEFF" is one long piece and gives
// nullopt.
std::optional<MacAddress> wol_mac(std::string_view text) {
    MacAddress mac{};
    std::size_t kept = 0;
    for (;;) {
        const auto end = text.find_first_of(":-");
        const std::string_view piece = text.substr(0, end);
        if (piece.size() == 2) {
            const auto high = hex_digit(piece[0]), low = hex_digit(piece[1]);
            if (high && low) {
                if (kept == mac.size()) return std::nullopt;  // seven or more
                mac[kept++] = static_cast<std::uint8_t>(*high << 4 | *low);
            }
        }
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    if (kept != mac.size()) return std::nullopt;
    return mac;
}

std::array<std::uint8_t, kWolPacketSize> wol_packet(const MacAddress& mac) {
    std::array<std::uint8_t, kWolPacketSize> packet{};
    for (std::size_t i = 0; i < 6; ++i) packet[i] = 0xFF;
    // After the six 0xFF bytes the address repeats to the end: i = 12 gives (12 - 6) % 6 = 0, its
    // first byte again.
    for (std::size_t i = 6; i < kWolPacketSize; ++i) packet[i] = mac[(i - 6) % mac.size()];
    return packet;
}

std::vector<WolDestination> wol_destinations(Ipv4 television) {
    Ipv4 subnet = television;
    subnet.octets[3] = 255;
    std::vector<WolDestination> destinations;
    for (const Ipv4& address : {Ipv4{{255, 255, 255, 255}}, subnet})
        for (const std::uint16_t port : kWolPorts) destinations.push_back({address, port});
    return destinations;
}

std::expected<void, TvError> wol_send(const asio::any_io_executor& executor, Ipv4 television, const MacAddress& mac) {
    boost::system::error_code error;
    udp::socket socket(executor);
    socket.open(udp::v4(), error);
    if (!error) socket.bind(udp::endpoint(asio::ip::address_v4::any(), 0), error);
    // Without this option the system refuses sends to a broadcast address.
    if (!error) socket.set_option(asio::socket_base::broadcast(true), error);
    if (error) return std::unexpected(TvError{TvErrorCode::connect, platform::os_error_text(error.value())});

    const auto packet = wol_packet(mac);
    bool sent = false;
    std::string last_failure;
    // A send to a broadcast address does not wait on the network: it is
    // queued or refused at once.
    for (const auto& destination : wol_destinations(television)) {
        socket.send_to(asio::buffer(packet), udp::endpoint(asio::ip::address_v4(destination.address.octets), destination.port),
                       0, error);
        if (error)
            last_failure = platform::os_error_text(error.value());
        else
            sent = true;
    }
    // One accepted send is enough; otherwise the last destination's error is returned.
    if (!sent) return std::unexpected(TvError{TvErrorCode::connect, last_failure});
    return {};
}

}  // namespace kelv
