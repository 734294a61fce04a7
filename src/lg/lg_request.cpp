#include "lg/lg_request.hpp"

#include <chrono>

#include "lg/lg_cmd.hpp"
#include "lg/lg_session.hpp"

namespace kelv {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

boost::asio::awaitable<std::expected<LgSession, TvError>> lg_open_session(LgSessionCache& cache, Ipv4 ip,
                                                                          std::string host_key, std::string key) {
    auto connection = co_await lg_connect(ip);
    if (!connection) co_return std::unexpected(connection.error());
    auto registered = co_await lg_handshake(**connection, host_key, key, kLgSessionDecisionWait);
    if (!registered) co_return std::unexpected(registered.error());
    co_return LgSession{std::move(*connection), key, cache.now(), {}};
}

}  // namespace

boost::asio::awaitable<std::expected<json, TvError>> lg_request(TvConnection& connection, const std::string& uri,
                                                                 const std::optional<json>& payload) {
    const std::string id = lg_request_id();
    json request{{"id", id}, {"type", "request"}, {"uri", uri}};
    if (payload) request["payload"] = *payload;
    if (auto sent = co_await tv_ws_send_json(connection, request); !sent) co_return std::unexpected(sent.error());
    const auto deadline = Clock::now() + kLgAnswerWait;
    for (;;) {
        auto answer = co_await tv_ws_next_json(connection, deadline);
        if (!answer) co_return std::unexpected(answer.error());
        if (!answer->is_object()) continue;
        const auto answer_id = answer->find("id");
        if (answer_id == answer->end() || !answer_id->is_string() || *answer_id != id) continue;
        const auto type = answer->find("type");
        if (type != answer->end() && *type == "error") {
            const auto error = answer->find("error");
            co_return std::unexpected(TvError{
                "error", error != answer->end() && error->is_string() ? error->get<std::string>() : std::string(kLgTvError)});
        }
        const auto data = answer->find("payload");
        co_return data == answer->end() ? json(nullptr) : *data;
    }
}

boost::asio::awaitable<std::expected<json, TvError>> lg_with_session(LgSessionCache& cache, Ipv4 ip,
                                                                     std::string host_key, std::string key,
                                                                     LgSessionStep step) {
    auto cached = device_cache_take(cache, host_key);
    const bool reused = cached && cached->key == key && cache.now() - cached->last_used < kLgReuseLimit;
    std::optional<LgSession> session;
    if (reused) {
        session = std::move(cached);
    } else {
        cached.reset();  // stale or another key: closed
        auto opened = co_await lg_open_session(cache, ip, host_key, key);
        if (!opened) co_return std::unexpected(opened.error());
        session = std::move(*opened);
    }

    auto outcome = co_await step(*session);
    if (!outcome && reused) {
        session.reset();
        auto reopened = co_await lg_open_session(cache, ip, host_key, key);
        if (!reopened) co_return std::unexpected(reopened.error());
        session = std::move(*reopened);
        outcome = co_await step(*session);
    }
    if (!outcome) co_return outcome;

    session->last_used = cache.now();
    device_cache_store(cache, host_key, std::move(*session));
    co_return outcome;
}

}  // namespace kelv
