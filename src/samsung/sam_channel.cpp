/*
 * Sends messages to a television over a cached channel and, for a question, waits for the event
 * that answers it. sam_send and sam_ask give device_cache_run the same freshness test, opener and
 * keeper, each with a run callback of its own, and both callbacks write through send_on. The
 * shared state is last_used in the cached channel: opening and sending set it, the idle ping and
 * the reuse limit read it.
 */
#include "samsung/sam_channel.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "lan/deadline.hpp"
#include "lan/device_keeper.hpp"
#include "lib/awaitable_tuple.hpp"
#include "lib/text.hpp"
#include "samsung/sam_pair.hpp"

namespace kelv {
namespace {

boost::asio::awaitable<std::expected<void, TvError>> send_on(ChannelCache& cache, const DeviceUse<SamChannel>& use,
                                                             const std::vector<std::string>& messages) {
    SamChannel& channel = *use.entry;
    if (use.reused && tv_ws_has_ended(*channel.channel)) {
        // The set closed or dropped the cached channel: a write would still
        // succeed locally and the message would be lost.
        co_return std::unexpected(TvError{TvErrorCode::connect, std::string(kTvConnectionEnded)});
    }
    // With last_used 20 s back the 15 s limit is passed and a ping goes ahead of the messages; at
    // 10 s none does. A channel just opened for this use needs none.
    if (use.reused && cache.now() - channel.last_used > kSamIdlePing) {
        channel.last_used = cache.now();  // one ping for the commands that come together
        co_await tv_ws_send_ping(*channel.channel);
    }
    auto sent = co_await tv_ws_send_texts(*channel.channel, messages);
    if (!sent) co_return sent;
    // Set after the write, so that the idle ping and the reuse limit count from the last messages
    // that went out; a failed write does not get here.
    channel.last_used = cache.now();
    tv_ws_watch(*channel.channel);
    co_return sent;
}

}  // namespace

boost::asio::awaitable<std::expected<SamChannel, TvError>> sam_open_channel(ChannelCache& cache, Ipv4 ip,
                                                                            std::string key) {
    auto connected = co_await sam_connect(ip, key);
    if (!connected) co_return std::unexpected(std::move(connected.error()));
    auto token = co_await sam_wait_token(**connected, kSamOpenTokenWait, Pairing::no);
    if (!token) {
        TvError error = std::move(token.error());
        // Only denied is renamed; a timeout or a connect error keeps its own code.
        if (error.code == TvErrorCode::denied) error.code = TvErrorCode::unauthorized;
        co_return std::unexpected(std::move(error));
    }
    // With key "A" and token "B", both channel.key and new_token become "B". With token "A" or an
    // empty one, channel.key stays "A" and new_token stays empty.
    const bool handed_out_another = !token->empty() && *token != key;
    SamChannel channel;
    channel.channel = std::move(*connected);
    // The token is copied here because it is moved into new_token further down; the two steps
    // cannot change places as they stand.
    channel.key = handed_out_another ? *token : key;
    channel.last_used = cache.now();
    if (handed_out_another) channel.new_token = std::move(*token);
    co_return channel;
}

namespace {

auto channel_is_fresh(ChannelCache& cache) {
    // The comparison is strict: a channel used 59 s ago is fresh, one used exactly 60 s ago is
    // not. The cache is held by reference and must outlive the callback.
    return [&cache](const SamChannel& channel) { return cache.now() - channel.last_used < kSamReuseLimit; };
}

auto channel_open(ChannelCache& cache, Ipv4 ip, const std::string& key) {
    // Holds its own ip and key, and each call passes copies on, so the callback can open a channel
    // more than once.
    return [&cache, ip, key] { return sam_open_channel(cache, ip, key); };
}

// A channel just opened is looked after while it is kept.
auto channel_keep(ChannelCache& cache, const std::string& host_key) {
    return [&cache, host_key](const boost::asio::any_io_executor& executor, const std::shared_ptr<SamChannel>& channel,
                              std::uint64_t generation) {
        // Gives a plain pointer without ownership; the SamChannel keeps the connection.
        const auto connection_of = [](SamChannel& kept) { return kept.channel.get(); };
        device_keep(executor, channel, connection_of, channel_is_fresh(cache),
                    device_drop_from(cache, host_key, generation, connection_of));
    };
}

}  // namespace

boost::asio::awaitable<std::expected<std::string, TvError>> sam_send(ChannelCache& cache, std::string host, Ipv4 ip,
                                                                     std::string key,
                                                                     std::vector<std::string> texts) {
    const std::string host_key(trim_white_space(host));
    // The texts are borrowed and not consumed, so a second attempt can send the same list again.
    // This closure must live until the run is over, because a coroutine lambda reads its captures
    // from the closure.
    const auto run = [&cache, &texts](const DeviceUse<SamChannel>& use, DeviceAttempt attempt)
        -> boost::asio::awaitable<std::expected<std::string, TvError>> {
        auto sent = co_await send_on(cache, use, texts);
        if (!sent) co_return std::unexpected(std::move(sent.error()));
        // A channel opened for this command, or after its first attempt
        // failed (by it or by one that failed with it): a token the set
        // handed out on the way is news to this command.
        const bool tell_token = !use.reused || attempt == DeviceAttempt::retry;
        // A first attempt on a reused channel answers with an empty string even when new_token is
        // set, so later commands do not report the same token again.
        co_return tell_token ? use.entry->new_token : std::string();
    };
    auto sent = device_cache_run(cache, host_key, key, channel_is_fresh(cache), channel_open(cache, ip, key), run,
                                 channel_keep(cache, host_key));
    co_return co_await std::move(sent);
}

boost::asio::awaitable<std::expected<std::optional<nlohmann::json>, TvError>> sam_ask(
    ChannelCache& cache, std::string host, Ipv4 ip, std::string key, nlohmann::json message, std::string event,
    std::chrono::steady_clock::duration wait) {
    const std::string host_key(trim_white_space(host));
    const std::vector<std::string> texts{json_text(message)};
    const auto run = [&cache, &texts, &event, wait](const DeviceUse<SamChannel>& use, DeviceAttempt)
        -> boost::asio::awaitable<std::expected<std::optional<nlohmann::json>, TvError>> {
        std::optional<nlohmann::json> data;
        // Its expiry is never reached: the timer serves as a signal, and the listener's cancel
        // wakes the wait below.
        boost::asio::steady_timer came(co_await boost::asio::this_coro::executor,
                                       boost::asio::steady_timer::time_point::max());
        // Listening before the question goes: the answer may follow at once.
        const TvListening listening(*use.entry->channel, [&](const nlohmann::json& value) {
            // The first matching event wins and later ones are ignored. The object check has to
            // come before value(), which throws for other JSON types.
            if (data || !value.is_object() || value.value("event", "") != event) return;
            const auto outer = value.find("data");
            // An event without "data" becomes a JSON null, which still fills the optional and so
            // differs from no answer at all.
            data = outer != value.end() ? *outer : nlohmann::json(nullptr);
            came.cancel();
        });
        auto sent = co_await send_on(cache, use, texts);
        if (!sent) co_return std::unexpected(std::move(sent.error()));
        // Counted from the end of the send, so the time spent opening a channel does not shorten
        // the wait.
        const auto deadline = std::chrono::steady_clock::now() + wait;
        // An answer that came during send_on cancelled the timer while nobody waited on it, and a
        // timer does not remember that. So data is looked at before each wait.
        while (!data && std::chrono::steady_clock::now() < deadline && !tv_ws_has_ended(*use.entry->channel)) {
            auto woken = within_deadline(deadline, came.async_wait(kAsTuple), kCancelOnly);
            co_await std::move(woken);
        }
        // A set that says nothing still has a good channel; one that
        // dropped it has not.
        if (!data && tv_ws_has_ended(*use.entry->channel))
            co_return std::unexpected(TvError{TvErrorCode::connect, std::string(kTvConnectionEnded)});
        co_return data;
    };
    auto asked = device_cache_run(cache, host_key, key, channel_is_fresh(cache), channel_open(cache, ip, key), run,
                                  channel_keep(cache, host_key));
    co_return co_await std::move(asked);
}

}  // namespace kelv
