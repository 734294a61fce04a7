#include "lg/lg_request.hpp"

#include <algorithm>
#include <chrono>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "lg/lg_cmd.hpp"
#include "lg/lg_session.hpp"
#include "lib/awaitable_tuple.hpp"

namespace kelv {

namespace asio = boost::asio;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

struct LgPendingAnswer {
    std::string id;
    std::optional<std::expected<json, TvError>> answer;
    // Cancelled to wake the call: its answer came, the connection failed, or
    // it is its turn to read.
    asio::steady_timer* wake = nullptr;
};

namespace {


std::expected<json, TvError> answer_of(const json& answer) {
    const auto type = answer.find("type");
    if (type != answer.end() && *type == "error") {
        const auto error = answer.find("error");
        return std::unexpected(TvError{
            TvErrorCode::error, error != answer.end() && error->is_string() ? error->get<std::string>() : std::string(kLgTvError)});
    }
    const auto data = answer.find("payload");
    return data == answer.end() ? json(nullptr) : *data;
}

// An answer with an id nobody waits for is skipped.
void hand_over(LgAnswers& answers, const json& message) {
    if (!message.is_object()) return;
    const auto id = message.find("id");
    if (id == message.end() || !id->is_string()) return;
    for (auto* waiting : answers.pending) {
        if (!waiting->answer && waiting->id == id->get_ref<const std::string&>()) {
            waiting->answer = answer_of(message);
            waiting->wake->cancel();
            return;
        }
    }
}

void wake_a_reader(LgAnswers& answers) {
    if (answers.reading) return;
    const auto next = std::ranges::find_if(answers.pending, [](auto* waiting) { return !waiting->answer; });
    if (next != answers.pending.end()) (*next)->wake->cancel();
}

void end_all(LgAnswers& answers, const TvError& error) {
    answers.ended = error;
    for (auto* waiting : answers.pending) waiting->wake->cancel();
}

// A call's place among the pending answers, for as long as it waits.
struct PendingPlace {
    PendingPlace(LgAnswers& answers, LgPendingAnswer& mine) : answers(answers), mine(mine) {
        answers.pending.push_back(&mine);
    }
    PendingPlace(const PendingPlace&) = delete;
    PendingPlace& operator=(const PendingPlace&) = delete;
    ~PendingPlace() {
        std::erase(answers.pending, &mine);
        wake_a_reader(answers);  // whoever waits goes on reading
    }
    LgAnswers& answers;
    LgPendingAnswer& mine;
};

boost::asio::awaitable<std::expected<LgSession, TvError>> lg_open_session(Ipv4 ip, std::string host_key,
                                                                          std::string key,
                                                                          Clock::time_point opened_at) {
    auto connection = co_await lg_connect(ip);
    if (!connection) co_return std::unexpected(connection.error());
    auto registered = co_await lg_handshake(**connection, host_key, key, kLgSessionDecisionWait);
    if (!registered) co_return std::unexpected(registered.error());
    LgSession session;
    session.connection = std::move(*connection);
    session.key = std::move(key);
    session.last_used = opened_at;
    co_return session;
}

}  // namespace

boost::asio::awaitable<std::expected<json, TvError>> lg_request(LgSession& session, const std::string& uri,
                                                                 const std::optional<json>& payload) {
    LgAnswers& answers = session.answers;
    if (answers.ended) co_return std::unexpected(*answers.ended);
    asio::steady_timer wake(co_await asio::this_coro::executor, Clock::time_point::max());
    LgPendingAnswer mine{lg_request_id(), std::nullopt, &wake};
    // Waiting before the request goes out: its answer may come while the
    // send is still under way, to whoever reads then.
    const PendingPlace place(answers, mine);

    json request{{"id", mine.id}, {"type", "request"}, {"uri", uri}};
    if (payload) request["payload"] = *payload;
    if (auto sent = co_await tv_ws_send_json(*session.connection, request); !sent) {
        end_all(answers, sent.error());
        co_return std::unexpected(sent.error());
    }
    const auto deadline = Clock::now() + kLgAnswerWait;
    wake.expires_at(deadline);
    for (;;) {
        if (mine.answer) co_return std::move(*mine.answer);
        if (answers.ended) co_return std::unexpected(*answers.ended);
        if (Clock::now() >= deadline) co_return std::unexpected(TvError{TvErrorCode::timeout, std::string(kTvTooSlow)});
        if (answers.reading) {
            co_await wake.async_wait(kAsTuple);
            continue;
        }
        answers.reading = true;
        auto next = co_await tv_ws_next_json(*session.connection, deadline);
        answers.reading = false;
        // A read that outlives this deadline stays under way for the next
        // reader; anything else means the connection is gone.
        if (!next && next.error().code != TvErrorCode::timeout) end_all(answers, next.error());
        if (!next) co_return std::unexpected(next.error());
        hand_over(answers, *next);
    }
}

boost::asio::awaitable<std::expected<json, TvError>> lg_with_session(LgSessionCache& cache, Ipv4 ip,
                                                                     std::string host_key, std::string key,
                                                                     LgSessionStep step) {
    const auto is_fresh = [&cache](const LgSession& session) {
        return cache.now() - session.last_used < kLgReuseLimit;
    };
    const auto open = [&cache, ip, host_key, key] { return lg_open_session(ip, host_key, key, cache.now()); };
    const auto run = [&cache, &step](const DeviceUse<LgSession>& use,
                                     DeviceAttempt) -> boost::asio::awaitable<std::expected<json, TvError>> {
        auto outcome = co_await step(*use.entry);
        if (outcome) use.entry->last_used = cache.now();
        co_return outcome;
    };
    auto outcome = device_cache_run(cache, host_key, key, is_fresh, open, run);
    co_return co_await std::move(outcome);
}

}  // namespace kelv
