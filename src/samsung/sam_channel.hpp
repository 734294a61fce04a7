#pragma once
// Samsung control channels kept between commands: one open channel per
// television, shared by the commands for it and written in the order they
// come, reused for a minute, pinged after 15 idle seconds, reopened once
// when a cached one fails.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "lan/device_cache.hpp"
#include "lan/lan_address.hpp"
#include "lan/tv_error.hpp"
#include "lan/tv_ws.hpp"

namespace kelv {

inline constexpr std::chrono::seconds kSamReuseLimit{60};
inline constexpr std::chrono::seconds kSamIdlePing{15};
inline constexpr std::chrono::seconds kSamOpenTokenWait{10};

struct SamChannel {
    TvConnectionPtr channel;
    // The token the channel was admitted with: the one the set handed out,
    // or the page's own when it handed out none or the same.
    std::string key;
    std::chrono::steady_clock::time_point last_used;
    std::string new_token;  // empty unless the set handed out another token on opening
};

// One channel per host text (trimmed).
using ChannelCache = DeviceCache<SamChannel>;

boost::asio::awaitable<std::expected<SamChannel, TvError>> sam_open_channel(ChannelCache& cache, Ipv4 ip,
                                                                            std::string key);

// Sends the messages' texts, each one text message, back to back on the host's
// channel; the new token the set handed out on the way (empty when none),
// told to every command that opened the channel or waited for its opening.
// Nothing the set sends on a channel is used here.
boost::asio::awaitable<std::expected<std::string, TvError>> sam_send(ChannelCache& cache, std::string host, Ipv4 ip,
                                                                     std::string key,
                                                                     std::vector<std::string> messages);

// Sends message on the host's channel, as sam_send does, and waits up to
// `wait` for the set's message whose "event" is event: its "data", or
// nothing when none came (the channel stays good).
boost::asio::awaitable<std::expected<std::optional<nlohmann::json>, TvError>> sam_ask(
    ChannelCache& cache, std::string host, Ipv4 ip, std::string key, nlohmann::json message, std::string event,
    std::chrono::steady_clock::duration wait);

}  // namespace kelv
