#pragma once
// Requests on registered LG sessions, and the session cache's use rule that
// every LG command shares: a session kept for the same key and used within a
// minute is reused, by as many commands at once as come; a step that fails on
// a reused session is tried once more on a fresh one; a session on which a
// step failed is handed out no more.

#include <chrono>
#include <cstdint>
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
// error answer as TvError "error" with its text. Other requests may be under
// way on the same session; each waits for the answer with its own id, at
// most kLgAnswerWait after its request went out.
boost::asio::awaitable<std::expected<nlohmann::json, TvError>> lg_request(LgSession& session, const std::string& uri,
                                                                         const std::optional<nlohmann::json>& payload);

// An SSAP message's payload, or the set's error as TvError "error".
std::expected<nlohmann::json, TvError> lg_answer_of(const nlohmann::json& message);

// Whether a kept session may be handed out at now: it has not failed, and
// it carries a subscription or was used within kLgReuseLimit.
bool lg_session_is_fresh(const LgSession& session, std::chrono::steady_clock::time_point now);

// The host's session under the cache's use rule (see lg_with_session),
// opened if need be; only one opened after generation newer_than.
boost::asio::awaitable<std::expected<DeviceUse<LgSession>, TvError>> lg_session_use(LgSessionCache& cache, Ipv4 ip,
                                                                                   std::string host_key,
                                                                                   std::string key,
                                                                                   std::uint64_t newer_than);

using LgSessionStep = std::function<boost::asio::awaitable<std::expected<nlohmann::json, TvError>>(LgSession&)>;

// Runs step on the host's session under the cache's use rule.
boost::asio::awaitable<std::expected<nlohmann::json, TvError>> lg_with_session(LgSessionCache& cache, Ipv4 ip,
                                                                              std::string host_key, std::string key,
                                                                              LgSessionStep step);

}  // namespace kelv
