#pragma once
// LG webOS sessions: connecting (3001 secure, then 3000 plain), the greeting,
// registration with the signed manifest (or the unsigned form for sets that
// refuse it), the viewer's decision; and lg_pair, which hands the page the
// client key.

#include <chrono>
#include <expected>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "lan/lan_address.hpp"
#include "lan/tv_error.hpp"
#include "lan/tv_ws.hpp"
#include "lib/command_result.hpp"

namespace kelv {

inline constexpr std::chrono::seconds kLgHelloLimit{8};
inline constexpr std::chrono::seconds kLgSystemInfoLimit{5};
inline constexpr std::chrono::seconds kLgRegisterLimit{10};
inline constexpr std::chrono::seconds kLgPairWait{60};

// Hosts (trimmed page texts) whose sets refused the signed manifest and took
// the unsigned one: later registrations with them start unsigned.
struct UnsignedManifestHosts {
    std::mutex lock;
    std::vector<std::string> hosts;
};
UnsignedManifestHosts& unsigned_manifest_hosts();

// The registration payload: client-key always present; unsigned: the
// permissions merged and sorted, no signatures, no signed block.
nlohmann::json lg_registration_payload(std::string_view key, bool unsigned_form);

boost::asio::awaitable<std::expected<TvConnectionPtr, TvError>> lg_connect(Ipv4 ip);

// The client key the set hands out (possibly empty), or why not.
boost::asio::awaitable<std::expected<std::string, TvError>> lg_handshake(TvConnection& connection, std::string host,
                                                                         std::string key, std::chrono::seconds wait);

boost::asio::awaitable<CommandResult> lg_pair(std::string host);
boost::asio::awaitable<CommandResult> lg_pair_command(const nlohmann::json& args);

}  // namespace kelv
