#pragma once
// lg_cmd: the page's requests to a paired LG set, over a registered session
// kept per television and reused for a minute.

#include <chrono>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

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

boost::asio::awaitable<CommandResult> lg_cmd(LgSessionCache& cache, std::string host, std::string key, std::string uri,
                                             std::string payload);
boost::asio::awaitable<CommandResult> lg_cmd_command(LgSessionCache& cache, const nlohmann::json& args);

}  // namespace kelv
