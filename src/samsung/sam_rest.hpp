#pragma once
// The Samsung REST port (8001): one HTTP/1.0 request per fresh connection,
// the whole answer read until the set closes, one deadline over it all.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "lan/lan_address.hpp"
#include "lan/tv_error.hpp"

namespace kelv {

inline constexpr std::uint16_t kSamRestPort = 8001;
inline constexpr std::size_t kSamAnswerCap = 262144;
inline constexpr std::string_view kTvTimeoutText = "телевизор не ответил вовремя";
inline constexpr std::string_view kSamBadAnswerText = "некорректный ответ телевизора";

struct RestAnswer {
    std::uint16_t status = 0;
    std::string body;
};

// The request text; DELETE and any method other than exactly "GET" carry
// "Content-Length: 0".
std::string sam_rest_request(const Ipv4& ip, std::string_view method, std::string_view path);

// Status from the second space-separated piece of the answer, body after the
// first blank line.
std::expected<RestAnswer, TvError> sam_parse_answer(std::string_view answer);

boost::asio::awaitable<std::expected<RestAnswer, TvError>> sam_rest(Ipv4 ip, std::string method, std::string path,
                                                                    std::chrono::seconds timeout);

// The JSON of "/api/v2/", whatever the status; nothing on any trouble.
boost::asio::awaitable<std::optional<nlohmann::json>> sam_device_info(Ipv4 ip, std::chrono::seconds timeout);

}  // namespace kelv
