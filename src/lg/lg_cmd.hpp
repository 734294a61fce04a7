#pragma once
// lg_cmd: the page's requests to a paired LG set, over a registered session
// kept per television and reused for a minute.

#include <chrono>
#include <expected>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "lan/lan_address.hpp"
#include "lg/lg_session_cache.hpp"
#include "lib/command_result.hpp"

namespace kelv {

inline constexpr std::chrono::seconds kLgReuseLimit{60};
inline constexpr std::chrono::seconds kLgAnswerWait{10};
inline constexpr std::chrono::seconds kLgSessionDecisionWait{10};
inline constexpr std::string_view kLgKeyAndUriNeeded = "нужны ключ и команда";
inline constexpr std::string_view kLgPayloadInvalid = "некорректные данные команды";
inline constexpr std::string_view kLgTvError = "ошибка телевизора";

// "req_" and the system time in microseconds since 1970, or one more than
// the last id when the clock has not moved on: no two ids are the same.
std::string lg_request_id();

// A request's parts as the page gives them ({host, key, uri, payload}),
// checked: a television address, a key and a uri that are not blank, and a
// payload that is blank (none), null (none) or JSON.
struct LgRequestParts {
    Ipv4 ip;
    std::string host_key;  // the host text, trimmed
    std::string key;
    std::string uri;  // trimmed
    std::optional<nlohmann::json> payload;
};
std::expected<LgRequestParts, std::string> lg_request_parts(const nlohmann::json& args, std::string_view command);

boost::asio::awaitable<CommandResult> lg_cmd_command(LgSessionCache& cache, const nlohmann::json& args);

}  // namespace kelv
