/*
 * Carries requests over registered sessions and gives the session cache its rules for reuse,
 * opening and upkeep. A step run by lg_with_session can call lg_request, which lists itself as
 * pending, sends, and sleeps on a timer. One reader per session matches each message by id and
 * wakes the call or tells the subscriber. The answers and subscribers are shared without a lock,
 * so reader and calls must not run at once on different threads.
 */
#include "lg/lg_request.hpp"

#include <algorithm>
#include <chrono>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "lan/device_keeper.hpp"
#include "lg/lg_cmd.hpp"
#include "lg/lg_session.hpp"
#include "lib/awaitable_tuple.hpp"
#include "lib/text.hpp"

namespace kelv {

namespace asio = boost::asio;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

struct LgPendingAnswer {
    std::string id;
    std::optional<std::expected<json, TvError>> answer;
    // Cancelled to wake the call: its answer came, or the connection failed.
    asio::steady_timer* wake = nullptr;
};

// An error without a string text gets kLgTvError instead. Any other type counts as success, so
// {"type":"response"} with no payload gives a null value, not a failure.
std::expected<json, TvError> lg_answer_of(const json& answer) {
    const auto type = answer.find("type");
    if (type != answer.end() && *type == "error") {
        const auto error = answer.find("error");
        return std::unexpected(TvError{
            TvErrorCode::error, error != answer.end() && error->is_string() ? error->get<std::string>() : std::string(kLgTvError)});
    }
    const auto data = answer.find("payload");
    return data == answer.end() ? json(nullptr) : *data;
}

namespace {

// Whether the message was the answer a call waits for.
bool hand_over(LgAnswers& answers, const json& message) {
    if (!message.is_object()) return false;
    const auto id = message.find("id");
    if (id == message.end() || !id->is_string()) return false;
    for (auto* waiting : answers.pending) {
        // An entry already answered is passed over, so a second message with the same id cannot
        // overwrite the first.
        if (!waiting->answer && waiting->id == id->get_ref<const std::string&>()) {
            waiting->answer = lg_answer_of(message);
            waiting->wake->cancel();
            return true;
        }
    }
    return false;
}

void end_all(LgSession& session, const TvError& error) {
    // Set before the timers are cancelled, because a woken call looks here for the reason. It also
    // makes later requests fail at once.
    session.answers.ended = error;
    for (auto* waiting : session.answers.pending) waiting->wake->cancel();
    // Each subscriber leaves the map as it is told.
    for (auto subscribers = session.subscribers; auto& [id, subscriber] : subscribers) subscriber->ended(error);
}

// A call's place among the pending answers, for as long as it waits.
struct PendingPlace {
    PendingPlace(LgAnswers& answers, LgPendingAnswer& mine) : answers(answers), mine(mine) {
        answers.pending.push_back(&mine);
    }
    PendingPlace(const PendingPlace&) = delete;
    PendingPlace& operator=(const PendingPlace&) = delete;
    // Runs on every way out of lg_request, timeout and failed send included, so the reader never
    // writes through a pointer to a call that is gone.
    ~PendingPlace() { std::erase(answers.pending, &mine); }
    LgAnswers& answers;
    LgPendingAnswer& mine;
};

// Every message the set sends on a session: answers to their requests,
// subscription messages to their subscribers; the rest is skipped. Holds the
// connection, not the session: a session that is dropped closes it, and
// this ends.
asio::awaitable<void> read_session(std::weak_ptr<LgSession> weak, std::shared_ptr<TvConnection> connection) {
    for (;;) {
        auto next = co_await tv_ws_next_json(*connection, Clock::time_point::max());
        // Owned only while one message is handled. Held across the read, the session could not be
        // destroyed while the set is silent, and its destructor would not close the connection.
        const auto session = weak.lock();
        if (!session) co_return;
        if (!next) {
            end_all(*session, next.error());
            co_return;
        }
        if (hand_over(session->answers, *next)) continue;
        const auto id = next->is_object() ? next->find("id") : next->end();
        if (id == next->end() || !id->is_string()) continue;
        if (const auto subscriber = session->subscribers.find(id->get<std::string>());
            subscriber != session->subscribers.end())
            subscriber->second->message(*next);
    }
}

boost::asio::awaitable<std::expected<LgSession, TvError>> lg_open_session(Ipv4 ip, std::string host_key,
                                                                          std::string key,
                                                                          Clock::time_point opened_at) {
    auto connection = co_await lg_connect(ip);
    if (!connection) co_return std::unexpected(connection.error());
    auto registered = co_await lg_handshake(**connection, host_key, key, kLgSessionDecisionWait);
    if (!registered) co_return std::unexpected(registered.error());
    LgSession session;
    session.connection = std::shared_ptr<TvConnection>(std::move(*connection));
    // The caller's key is kept; the one the set answered with is not taken over.
    session.key = std::move(key);
    // This time was read before connecting, so an opening of 5 seconds has already used 5 seconds
    // of kLgReuseLimit.
    session.last_used = opened_at;
    co_return session;
}

auto session_is_fresh(LgSessionCache& cache) {
    return [&cache](const LgSession& session) { return lg_session_is_fresh(session, cache.now()); };
}

auto session_open(LgSessionCache& cache, Ipv4 ip, const std::string& host_key, const std::string& key) {
    // Holds copies of the address and strings and passes copies on, so it can be called again for
    // a second opening. The cache is only referred to and must outlive it.
    return [&cache, ip, host_key, key] { return lg_open_session(ip, host_key, key, cache.now()); };
}

// A session just opened gets its reader and its keeper.
auto session_keep(LgSessionCache& cache, const std::string& host_key) {
    return [&cache, host_key](const asio::any_io_executor& executor, const std::shared_ptr<LgSession>& session,
                              std::uint64_t generation) {
        // The reader may start only now, since the handshake read its answers from the same
        // connection. lg_request itself never reads, so without this its calls would time out.
        asio::co_spawn(executor, read_session(session, session->connection), asio::detached);
        const auto connection_of = [](LgSession& kept) { return kept.connection.get(); };
        // A session that carries a subscription or a request in flight is
        // kept whatever its idle time.
        const auto still_kept = [&cache](LgSession& kept) {
            return !kept.answers.pending.empty() || lg_session_is_fresh(kept, cache.now());
        };
        device_keep(executor, session, connection_of, still_kept,
                    device_drop_from(cache, host_key, generation, connection_of));
    };
}

}  // namespace

boost::asio::awaitable<std::expected<json, TvError>> lg_request(LgSession& session, const std::string& uri,
                                                                 const std::optional<json>& payload) {
    LgAnswers& answers = session.answers;
    // The reader has left once this is set, so no answer could arrive.
    if (answers.ended) co_return std::unexpected(*answers.ended);
    asio::steady_timer wake(co_await asio::this_coro::executor, Clock::time_point::max());
    // Declared after the timer and before the place: destruction runs backwards, so the entry
    // leaves the list before the answer and the timer go.
    LgPendingAnswer mine{lg_request_id(), std::nullopt, &wake};
    // Waiting before the request goes out: its answer may come while the
    // send is still under way.
    const PendingPlace place(answers, mine);

    // Written from its members: every request goes through here.
    const std::string id = json_text(mine.id), type = R"("request")", uri_text = json_text(uri);
    // The values are finished JSON text, hence the quotes inside type. No payload leaves the
    // member out; a payload of JSON null is still sent.
    const std::string request =
        payload ? json_object_text({{"id", id}, {"payload", json_text(*payload)}, {"type", type}, {"uri", uri_text}})
                : json_object_text({{"id", id}, {"type", type}, {"uri", uri_text}});
    // Held across the send: a session dropped meanwhile closes it.
    const std::shared_ptr<TvConnection> connection = session.connection;
    if (auto sent = co_await tv_ws_send_text(*connection, request); !sent) co_return std::unexpected(sent.error());
    const auto deadline = Clock::now() + kLgAnswerWait;
    wake.expires_at(deadline);
    // Checked before each wait, because cancelling a timer nobody waits on wakes nobody: an answer
    // that came during the send is found here at once. The answer comes before ended and the
    // deadline, so one that arrived just before a failure still counts.
    for (;;) {
        if (mine.answer) co_return std::move(*mine.answer);
        if (answers.ended) co_return std::unexpected(*answers.ended);
        if (Clock::now() >= deadline) co_return std::unexpected(TvError{TvErrorCode::timeout, std::string(kTvTooSlow)});
        co_await wake.async_wait(kAsTuple);
    }
}

bool lg_session_is_fresh(const LgSession& session, std::chrono::steady_clock::time_point now) {
    if (session.answers.ended) return false;
    // A session idle for exactly kLgReuseLimit is already stale.
    return !session.subscribers.empty() || now - session.last_used < kLgReuseLimit;
}

boost::asio::awaitable<std::expected<DeviceUse<LgSession>, TvError>> lg_session_use(LgSessionCache& cache, Ipv4 ip,
                                                                                   std::string host_key,
                                                                                   std::string key,
                                                                                   std::uint64_t newer_than) {
    // newer_than keeps a caller from getting back the session that failed it: after a failure on
    // generation 7, a subscription passes 7 and gets a later one.
    auto use = device_cache_use(cache, host_key, key, newer_than, session_is_fresh(cache), session_open(cache, ip, host_key, key),
                                session_keep(cache, host_key));
    co_return co_await std::move(use);
}

boost::asio::awaitable<std::expected<json, TvError>> lg_with_session(LgSessionCache& cache, Ipv4 ip,
                                                                     std::string host_key, std::string key,
                                                                     LgSessionStep step) {
    const auto run = [&cache, &step](const DeviceUse<LgSession>& use,
                                     DeviceAttempt) -> boost::asio::awaitable<std::expected<json, TvError>> {
        auto outcome = co_await step(*use.entry);
        // Only a step that succeeded renews the idle time, counted from its end.
        if (outcome) use.entry->last_used = cache.now();
        co_return outcome;
    };
    auto outcome = device_cache_run(cache, host_key, key, session_is_fresh(cache), session_open(cache, ip, host_key, key),
                                    run, session_keep(cache, host_key));
    co_return co_await std::move(outcome);
}

}  // namespace kelv
