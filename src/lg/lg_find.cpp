/*
 * Finds televisions and builds the list of hosts and names for the page. lg_find searches by SSDP
 * first and turns to a port scan only when nothing answered. For each answer that carries a
 * location, lg_describe fetches the device description over a short HTTP exchange and takes a name
 * from it. A failed description costs only the name: the set stays in the list under the default
 * one.
 */
#include "lg/lg_find.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>

#include "lan/deadline.hpp"
#include "lan/fetch_all.hpp"
#include "lan/read_to_end.hpp"
#include "lib/awaitable_tuple.hpp"
#include "lib/text.hpp"
#include "lib/trace.hpp"

namespace kelv {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

constexpr std::uint16_t kDefaultHttpPort = 80;
const std::vector<std::uint16_t> kLgScanPorts = {3001, 3000};

// "a.b.c.d:port" with a decimal port of at most 65535.
std::optional<std::pair<Ipv4, std::uint16_t>> parse_socket_address(std::string_view text) {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto address = parse_ipv4(text.substr(0, colon));
    const std::string_view port = text.substr(colon + 1);
    // Five digits at most keep the value at or below 99999, so it cannot overflow before the range
    // check. Leading zeros are accepted: 00080 is port 80.
    if (!address || port.empty() || port.size() > 5) return std::nullopt;
    unsigned value = 0;
    for (const char c : port) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535) return std::nullopt;
    return std::pair{*address, static_cast<std::uint16_t>(value)};
}

// Any failure gives nothing. The socket belongs to the caller, so that the time limit in
// lg_describe can close it while a step here is waiting.
asio::awaitable<std::optional<std::string>> fetch_description(tcp::socket& socket, tcp::endpoint peer,
                                                              std::string request) {
    if (auto [error] = co_await socket.async_connect(peer, kAsTuple); error) co_return std::nullopt;
    if (auto [error, sent] = co_await asio::async_write(socket, asio::buffer(request), kAsTuple); error)
        co_return std::nullopt;
    co_return co_await read_to_end(socket, kLgDescriptionCap);
}

}  // namespace

asio::awaitable<std::optional<std::string>> lg_describe(std::string location, Ipv4 address) {
    constexpr std::string_view kScheme = "http://";
    if (!std::string_view(location).starts_with(kScheme)) co_return std::nullopt;
    const std::string_view rest = std::string_view(location).substr(kScheme.size());
    const auto slash = rest.find('/');
    const std::string_view authority = rest.substr(0, slash);
    const std::string path = slash == std::string_view::npos ? "/" : "/" + std::string(rest.substr(slash + 1));

    auto peer = parse_socket_address(authority);
    // An authority without a port fails the first parse and gets :80 here. One with a bad port
    // fails again, since a.b.c.d:99999 is then read as the address.
    if (!peer) peer = parse_socket_address(std::string(authority) + ":" + std::to_string(kDefaultHttpPort));
    // The location is text from the network, so it is followed only to the address that sent it.
    if (!peer || peer->first != address) co_return std::nullopt;

    // HTTP/1.0 with Connection: close lets the end of the stream mark the end of the answer, which
    // read_to_end relies on.
    const std::string request =
        "GET " + path + " HTTP/1.0\r\nHost: " + std::string(authority) + "\r\nConnection: close\r\n\r\n";
    tcp::socket socket(co_await asio::this_coro::executor);
    if (trace_on()) trace("rest GET " + location);
    // One limit covers connecting, sending and reading together.
    auto fetch = within(
        kLgDescribeLimit,
        fetch_description(socket, tcp::endpoint(asio::ip::address_v4(peer->first.octets), peer->second), request),
        closing(socket));
    const auto fetched = co_await std::move(fetch);
    // The outer optional is empty when the limit ran out, the inner one when the exchange itself
    // failed.
    if (!fetched || !*fetched) {
        if (trace_on()) trace("rest failed " + location);
        co_return std::nullopt;
    }
    const std::string text = utf8_lossy(**fetched);
    if (trace_on()) trace_message("rest answer from " + location, text.substr(0, text.find_first_of("\r\n")));
    // The model name is used only when the friendly name is absent or empty.
    if (auto name = xml_value(text, "friendlyName")) co_return name;
    co_return xml_value(text, "modelName");
}

asio::awaitable<CommandResult> lg_find() {
    auto found = co_await ssdp_search(kLgSearchRequest, lg_ssdp_rule);
    if (!found) co_return std::unexpected(std::move(found.error()));

    nlohmann::json sets = nlohmann::json::array();
    if (found->empty()) {
        // The scan yields no description, so the address goes into the name to tell several sets
        // apart.
        for (const auto& [address, port] : co_await lan_port_scan(kLgScanPorts))
            sets.push_back({{"host", address.text()}, {"name", std::string(kLgDefaultName) + " (" + address.text() + ")"}});
        co_return sets;
    }

    // The descriptions, at most kFetchesAtOnce at a time; the names are used
    // in search order.
    std::vector<std::size_t> fetched;  // index into *found of each fetch
    // If sets 0 and 2 of three have a location, fetched is {0, 2}, and results[1] later becomes
    // names[2].
    for (std::size_t i = 0; i < found->size(); ++i)
        if ((*found)[i].value) fetched.push_back(i);
    // The lambda borrows found and fetched, so neither may change until fetch_all is done;
    // lg_describe gets its own copies.
    const auto describe = [&found, &fetched](std::size_t k) {
        const SsdpFound& set = (*found)[fetched[k]];
        return lg_describe(*set.value, set.address);
    };
    auto results = co_await fetch_all<std::optional<std::string>>(fetched.size(), describe);
    std::vector<std::optional<std::string>> names(found->size());
    for (std::size_t k = 0; k < fetched.size(); ++k)
        if (results[k]) names[fetched[k]] = std::move(*results[k]);
    // Every answer gets an entry, in search order, whether or not its fetch gave a name.
    for (std::size_t i = 0; i < found->size(); ++i)
        sets.push_back({{"host", (*found)[i].address.text()}, {"name", names[i].value_or(std::string(kLgDefaultName))}});
    co_return sets;
}

asio::awaitable<CommandResult> lg_find_command(const nlohmann::json&) { co_return co_await lg_find(); }

}  // namespace kelv
