#pragma once
// Samsung pairing: the control channel (wss 8002, ws 8001 only after a
// refusal), the wait for the television's decision and its token, and the
// page's sam_pair command.

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "lan/lan_address.hpp"
#include "lan/tv_error.hpp"
#include "lan/tv_ws.hpp"
#include "lib/command_result.hpp"

namespace kelv {

// "Kelv" in standard Base64, placed in the address as it is.
inline constexpr std::string_view kSamRemoteName = "S2Vsdg==";
inline constexpr std::uint16_t kSamSecurePort = 8002;
inline constexpr std::uint16_t kSamPlainPort = 8001;
inline constexpr std::chrono::seconds kSamPairWait{60};
inline constexpr std::string_view kSamTvGaveUp = "телевизор не дождался ответа";

// Whether a wait is a pairing: then a "ms.channel.connect" event without a
// token means "admitted", and the wait goes on for a token.
enum class Pairing { no, yes };

// Percent-encoding of each UTF-8 byte except A-Z a-z 0-9 - . _ ~ (upper-case
// hexadecimal digits).
std::string sam_percent_encode(std::string_view token);

// "/api/v2/channels/samsung.remote.control?name=<remote name>" and, for a
// non-empty token, "&token=<percent-encoded token>".
std::string sam_channel_path(std::string_view token);

// The wait state of one sam_wait_token call and the rule for one message.
struct SamTokenWait {
    Pairing pairing = Pairing::no;
    bool admitted_without_token = false;
};
struct SamTokenStep {
    enum class Kind { keep_waiting, token, failed } kind = Kind::keep_waiting;
    std::string token;  // Kind::token
    TvError error;      // Kind::failed
};
SamTokenStep sam_token_event(SamTokenWait& wait, const nlohmann::json& message);
// What a failure of the wait becomes: an admitted pairing that ran out of
// time has succeeded, with an empty token.
SamTokenStep sam_token_failure(const SamTokenWait& wait, TvError error);

boost::asio::awaitable<std::expected<TvConnectionPtr, TvError>> sam_connect(Ipv4 ip, std::string token);

// The token the television hands out (empty when it admits without one).
boost::asio::awaitable<std::expected<std::string, TvError>> sam_wait_token(TvConnection& channel,
                                                                           std::chrono::seconds timeout,
                                                                           Pairing pairing);

boost::asio::awaitable<CommandResult> sam_pair(std::string host);
boost::asio::awaitable<CommandResult> sam_pair_command(const nlohmann::json& args);

}  // namespace kelv
