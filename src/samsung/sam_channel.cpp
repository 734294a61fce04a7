#include "samsung/sam_channel.hpp"

#include <optional>

#include "lib/text.hpp"
#include "samsung/sam_pair.hpp"

namespace kelv {

boost::asio::awaitable<std::expected<SamOpenedChannel, TvError>> sam_open_channel(ChannelCache& cache, Ipv4 ip,
                                                                                  std::string key) {
    auto connected = co_await sam_connect(ip, key);
    if (!connected) co_return std::unexpected(std::move(connected.error()));
    auto token = co_await sam_wait_token(**connected, kSamOpenTokenWait, Pairing::no);
    if (!token) {
        TvError error = std::move(token.error());
        if (error.code == "denied") error.code = "unauthorized";
        co_return std::unexpected(std::move(error));
    }
    const bool handed_out_another = !token->empty() && *token != key;
    SamOpenedChannel opened{SamChannel{std::move(*connected), handed_out_another ? *token : key, cache.now()},
                            handed_out_another ? *token : std::string()};
    co_return opened;
}

boost::asio::awaitable<std::expected<std::string, TvError>> sam_send(ChannelCache& cache, std::string host, Ipv4 ip,
                                                                     std::string key, nlohmann::json message) {
    const std::string host_key(trim_white_space(host));
    auto cached = device_cache_take(cache, host_key);
    std::optional<SamChannel> channel;
    std::string new_token;
    const bool reused = cached && cached->key == key && cache.now() - cached->last_used < kSamReuseLimit;
    if (reused) {
        channel = std::move(cached);
    } else {
        cached.reset();  // stale or another token: closed
        auto opened = co_await sam_open_channel(cache, ip, key);
        if (!opened) co_return std::unexpected(std::move(opened.error()));
        channel = std::move(opened->channel);
        new_token = std::move(opened->new_token);
    }

    std::expected<void, TvError> sent;
    if (reused && tv_ws_has_ended(*channel->channel)) {
        // The set closed or dropped the cached channel: a write would still
        // succeed locally and the message would be lost.
        sent = std::unexpected(TvError{"connect", std::string(kTvConnectionEnded)});
    } else {
        if (reused && cache.now() - channel->last_used > kSamIdlePing) co_await tv_ws_send_ping(*channel->channel);
        sent = co_await tv_ws_send_json(*channel->channel, message);
    }
    if (!sent) {
        if (!reused) co_return std::unexpected(std::move(sent.error()));
        channel.reset();
        auto opened = co_await sam_open_channel(cache, ip, key);
        if (!opened) co_return std::unexpected(std::move(opened.error()));
        channel = std::move(opened->channel);
        new_token = std::move(opened->new_token);
        sent = co_await tv_ws_send_json(*channel->channel, message);
        if (!sent) co_return std::unexpected(std::move(sent.error()));
    }

    channel->last_used = cache.now();
    tv_ws_watch(*channel->channel);
    device_cache_store(cache, host_key, std::move(*channel));
    co_return new_token;
}

}  // namespace kelv
