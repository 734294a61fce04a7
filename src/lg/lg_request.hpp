#pragma once
// Requests on registered LG sessions, and the session cache's use rule that
// every LG command shares: a session kept for the same key and used within a
// minute is reused; a step that fails on a reused session is tried once more
// on a fresh one; a session whose step succeeded is kept again.

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "lan/lan_address.hpp"
#include "lan/tv_error.hpp"
#include "lg/lg_session_cache.hpp"

namespace kelv {

// One SSAP request and its answer's payload (null without one); the set's
// error answer as TvError "error" with its text.
boost::asio::awaitable<std::expected<nlohmann::json, TvError>> lg_request(TvConnection& connection,
                                                                         const std::string& uri,
                                                                         const std::optional<nlohmann::json>& payload);

using LgSessionStep = std::function<boost::asio::awaitable<std::expected<nlohmann::json, TvError>>(LgSession&)>;

// Runs step on the host's session under the cache's use rule.
boost::asio::awaitable<std::expected<nlohmann::json, TvError>> lg_with_session(LgSessionCache& cache, Ipv4 ip,
                                                                              std::string host_key, std::string key,
                                                                              LgSessionStep step);

}  // namespace kelv
