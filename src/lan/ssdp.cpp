#include "lan/ssdp.hpp"

#include <algorithm>
#include <unordered_set>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "lan/deadline.hpp"
#include "lib/awaitable_tuple.hpp"
#include "lib/text.hpp"
#include "lib/trace.hpp"
#include "platform/os_error.hpp"

namespace kelv {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;

const udp::endpoint kSsdpDestination{asio::ip::make_address_v4("239.255.255.250"), 1900};
// Connecting a UDP socket here only picks the route and the source address.
const udp::endpoint kRouteProbe{asio::ip::make_address_v4("192.168.0.1"), 9};
constexpr unsigned kFirstHost = 1, kLastHost = 254;

Ipv4 to_ipv4(const asio::ip::address_v4& address) { return Ipv4{address.to_bytes()}; }

asio::ip::address_v4 to_asio(const Ipv4& address) { return asio::ip::address_v4(address.octets); }

std::optional<Ipv4> local_private_address(const asio::any_io_executor& executor) {
    udp::socket probe(executor);
    boost::system::error_code error;
    probe.open(udp::v4(), error);
    if (!error) probe.bind(udp::endpoint(asio::ip::address_v4::any(), 0), error);
    if (!error) probe.connect(kRouteProbe, error);
    if (error) return std::nullopt;
    const auto local = probe.local_endpoint(error);
    if (error || !local.address().is_v4()) return std::nullopt;
    const Ipv4 address = to_ipv4(local.address().to_v4());
    if (!is_private_ipv4(address)) return std::nullopt;
    return address;
}

// The first of ports on which candidate accepts a connection.
asio::awaitable<std::optional<std::uint16_t>> probe_host(Ipv4 candidate, std::vector<std::uint16_t> ports) {
    const auto executor = co_await asio::this_coro::executor;
    for (const std::uint16_t port : ports) {
        tcp::socket socket(executor);
        auto connect = within(kScanConnectLimit, socket.async_connect(tcp::endpoint(to_asio(candidate), port), kAsTuple),
                              closing(socket));
        const auto outcome = co_await std::move(connect);
        if (outcome && !std::get<0>(*outcome)) co_return port;
    }
    co_return std::nullopt;
}

asio::awaitable<std::vector<ScanFound>> scan_batches(std::vector<Ipv4> candidates, std::vector<std::uint16_t> ports) {
    const auto executor = co_await asio::this_coro::executor;
    std::vector<ScanFound> found;
    for (std::size_t start = 0; start < candidates.size(); start += kScanBatch) {
        const std::size_t end = std::min(candidates.size(), start + kScanBatch);
        using Probe = decltype(asio::co_spawn(executor, probe_host(candidates[0], ports), asio::deferred));
        std::vector<Probe> probes;
        for (std::size_t i = start; i < end; ++i)
            probes.push_back(asio::co_spawn(executor, probe_host(candidates[i], ports), asio::deferred));
        auto [order, failures, ports_found] = co_await asio::experimental::make_parallel_group(std::move(probes))
                                                  .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
        // Candidate order, not the order in which the probes finished.
        for (std::size_t i = 0; i < ports_found.size(); ++i)
            if (!failures[i] && ports_found[i]) found.push_back({candidates[start + i], *ports_found[i]});
    }
    co_return found;
}

}  // namespace

asio::awaitable<std::expected<std::vector<SsdpFound>, std::string>> ssdp_search(std::string_view request,
                                                                                SsdpRule rule) {
    const auto executor = co_await asio::this_coro::executor;
    udp::socket socket(executor);
    boost::system::error_code error;
    socket.open(udp::v4(), error);
    if (!error) socket.bind(udp::endpoint(asio::ip::address_v4::any(), 0), error);
    if (error) co_return std::unexpected(platform::os_error_text(error.value()));

    // Sent twice, as UDP may lose one; send errors are not a reason to stop.
    if (trace_on()) {
        constexpr std::string_view kTarget = "\r\nST: ";
        const auto at = request.find(kTarget);
        const auto start = at == std::string_view::npos ? request.size() : at + kTarget.size();
        trace("ssdp search " + std::string(request.substr(start, request.find('\r', start) - start)));
    }
    co_await socket.async_send_to(asio::buffer(request), kSsdpDestination, kAsTuple);
    co_await socket.async_send_to(asio::buffer(request), kSsdpDestination, kAsTuple);

    const auto deadline = std::chrono::steady_clock::now() + kSsdpWindow;
    // Room for any datagram, so that one longer than the limit is read whole
    // and dropped here: a receive into a buffer too small for it fails in
    // ways that differ between systems (under wine it brought the program
    // down).
    constexpr std::size_t kLargestDatagram = 65536;
    std::vector<char> buffer(kLargestDatagram);
    std::vector<SsdpFound> found;
    std::unordered_set<std::uint32_t> answered;  // the senders in found
    // The window is looked at on every turn: under a flood of replies a
    // receive always has a datagram ready, and would otherwise win every
    // race against the window's end.
    while (std::chrono::steady_clock::now() < deadline) {
        udp::endpoint sender;
        auto receive =
            within_deadline(deadline, socket.async_receive_from(asio::buffer(buffer), sender, kAsTuple), kCancelOnly);
        const auto outcome = co_await std::move(receive);
        if (!outcome) break;
        const auto [receive_error, size] = *outcome;
        if (receive_error || size > kSsdpReceiveBuffer) continue;
        if (!sender.address().is_v4()) continue;
        const Ipv4 address = to_ipv4(sender.address().to_v4());
        // Built only when traced: this runs for every datagram of a flood.
        if (trace_on()) trace("ssdp reply from " + address.text());
        if (!is_private_ipv4(address)) continue;
        // A flood of forged answers from many addresses costs a constant
        // time each, and adds no more than kSsdpMaxResponders candidates.
        const std::uint32_t key = sender.address().to_v4().to_uint();
        if (found.size() >= kSsdpMaxResponders || answered.contains(key)) continue;
        auto match = rule(utf8_lossy(std::string_view(buffer.data(), size)));
        if (!match) continue;
        answered.insert(key);
        found.push_back({address, std::move(match->value)});
    }
    co_return found;
}

asio::awaitable<std::vector<ScanFound>> lan_port_scan(std::vector<std::uint16_t> ports) {
    const auto executor = co_await asio::this_coro::executor;
    const auto local = local_private_address(executor);
    if (!local) co_return std::vector<ScanFound>{};

    std::vector<Ipv4> candidates;
    for (unsigned host = kFirstHost; host <= kLastHost; ++host) {
        Ipv4 candidate = *local;
        candidate.octets[3] = static_cast<std::uint8_t>(host);
        if (candidate != *local) candidates.push_back(candidate);
    }
    // The probes stop when cancelled, and each has its own limit besides.
    auto scan = within(kScanLimit, scan_batches(std::move(candidates), std::move(ports)), kCancelOnly);
    auto outcome = co_await std::move(scan);
    if (!outcome) co_return std::vector<ScanFound>{};  // too slow: nothing counts
    co_return std::move(*outcome);
}

}  // namespace kelv
