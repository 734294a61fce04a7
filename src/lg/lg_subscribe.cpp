#include "lg/lg_subscribe.hpp"

#include <algorithm>
#include <optional>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "lan/tv_ws.hpp"
#include "lg/lg_cmd.hpp"
#include "lg/lg_request.hpp"
#include "lib/awaitable_tuple.hpp"
#include "lib/command_args.hpp"
#include "lib/text.hpp"

namespace kelv {

namespace asio = boost::asio;
using nlohmann::json;

struct LgSubscription {
    LgSubscription(const asio::any_io_executor& executor, LgRequestParts request, LgPush push)
        : request(std::move(request)), push(std::move(push)), wake(executor, asio::steady_timer::time_point::max()) {}

    LgRequestParts request;
    LgPush push;
    std::string wire_id = "sub_" + lg_request_id().substr(4);  // the id its messages carry
    // What ends a wait of the subscription's task; each change wakes it.
    bool ending = false;              // unsubscribed, or its caller went
    std::optional<json> refused;      // the set's error object
    std::optional<TvError> dropped;   // the session ended under it
    bool answered = false;            // the set has answered it on the current session
    asio::steady_timer wake;

    void changed() { wake.cancel(); }
};

namespace {

bool is_error_message(const json& message) {
    const auto type = message.find("type");
    return type != message.end() && *type == "error";
}

// Waits for a change, or until the pause is over when one is given.
asio::awaitable<void> wait_for_change(LgSubscription& subscription, std::optional<asio::steady_timer::duration> pause) {
    if (pause)
        subscription.wake.expires_after(*pause);
    else
        subscription.wake.expires_at(asio::steady_timer::time_point::max());
    co_await subscription.wake.async_wait(kAsTuple);
}

// The subscription's place on a session, left however its time there ends.
class SubscriptionPlace {
public:
    SubscriptionPlace(LgSession& session, LgSubscription& subscription) : session_(session), subscription_(subscription) {
        subscriber_.message = [&subscription](const json& message) {
            // Once unsubscribed, its caller hears nothing more of it: not
            // even the first answer, when that comes after the unsubscribing.
            if (subscription.refused || subscription.ending) return;
            subscription.answered = true;
            if (is_error_message(message)) {
                subscription.refused = tv_error_object(lg_answer_of(message).error());
                subscription.changed();
                return;
            }
            auto data = lg_answer_of(message);
            subscription.push(json{{"data", data ? std::move(*data) : json(nullptr)}, {"ok", true}});
        };
        subscriber_.ended = [&subscription](const TvError& error) {
            subscription.dropped = error;
            subscription.changed();
        };
        session_.subscribers[subscription.wire_id] = &subscriber_;
    }
    SubscriptionPlace(const SubscriptionPlace&) = delete;
    SubscriptionPlace& operator=(const SubscriptionPlace&) = delete;
    ~SubscriptionPlace() { session_.subscribers.erase(subscription_.wire_id); }

private:
    LgSession& session_;
    LgSubscription& subscription_;
    LgSubscriber subscriber_;
};

json subscribe_message(const LgSubscription& subscription) {
    json message{{"id", subscription.wire_id}, {"type", "subscribe"}, {"uri", subscription.request.uri}};
    if (subscription.request.payload) message["payload"] = *subscription.request.payload;
    return message;
}

// One session's time with the subscription: subscribed until it ends, is
// refused or the session drops (then the failure).
asio::awaitable<std::optional<TvError>> subscribed_on(LgSession& session, LgSubscription& subscription) {
    const SubscriptionPlace place(session, subscription);
    const std::shared_ptr<TvConnection> connection = session.connection;
    if (session.answers.ended) co_return *session.answers.ended;
    const json message = subscribe_message(subscription);
    if (auto sent = co_await tv_ws_send_json(*connection, message); !sent) co_return sent.error();
    while (!subscription.ending && !subscription.refused && !subscription.dropped)
        co_await wait_for_change(subscription, std::nullopt);
    if (subscription.dropped) co_return *subscription.dropped;
    if (subscription.ending && !session.answers.ended) {
        const json unsubscribe{{"id", subscription.wire_id}, {"type", "unsubscribe"}};
        co_await tv_ws_send_json(*connection, unsubscribe);
    }
    co_return std::nullopt;
}

// Failures worth trying again: the set is away, not refusing.
bool is_outage(const TvError& error) {
    return error.code == TvErrorCode::connect || error.code == TvErrorCode::timeout;
}

asio::awaitable<CommandResult> subscription_run(LgSessionCache& cache, LgSubscription& subscription) {
    const LgRequestParts& request = subscription.request;
    auto pause = std::chrono::duration_cast<asio::steady_timer::duration>(kLgResubscribeFirst);
    bool caller_told = false;  // of the outage under way
    std::uint64_t failed_generation = 0;
    while (!subscription.ending) {
        auto use = co_await lg_session_use(cache, request.ip, request.host_key, request.key, failed_generation);
        if (subscription.ending) break;  // ended while the session opened
        std::optional<TvError> failure;
        if (!use) {
            failure = std::move(use.error());
        } else {
            subscription.answered = false;
            subscription.dropped.reset();
            auto outcome = subscribed_on(*use->entry, subscription);
            failure = co_await std::move(outcome);
            if (subscription.refused) co_return std::move(*subscription.refused);
            if (failure) {
                device_cache_evict(cache, request.host_key, use->generation);
                failed_generation = use->generation;
            }
            if (subscription.answered) {
                caller_told = false;
                pause = std::chrono::duration_cast<asio::steady_timer::duration>(kLgResubscribeFirst);
            }
        }
        if (!failure || subscription.ending) break;
        if (!is_outage(*failure)) co_return tv_error_object(*failure);
        if (!caller_told) subscription.push(tv_error_object(*failure));
        caller_told = true;
        co_await wait_for_change(subscription, pause);
        pause = std::min(pause * 2, std::chrono::duration_cast<asio::steady_timer::duration>(kLgResubscribeMost));
    }
    co_return json(nullptr);
}

std::size_t subscriptions_for(const LgSubscriptions& subscriptions, const std::string& host_key) {
    return static_cast<std::size_t>(std::ranges::count_if(subscriptions.running, [&](const auto& entry) {
        return entry.second->request.host_key == host_key;
    }));
}

void end_subscription(LgSubscription& subscription) {
    subscription.ending = true;
    subscription.changed();
}

}  // namespace

asio::awaitable<CommandResult> lg_subscribe_command(LgSessionCache& cache, LgSubscriptions& subscriptions,
                                                    const json& args, std::string caller, std::string name,
                                                    LgPush push) {
    auto request = lg_request_parts(args, "lg_subscribe");
    if (!request) co_return std::unexpected(std::move(request.error()));
    // A name used again means the new subscription from now on.
    auto key = std::make_pair(std::move(caller), std::move(name));
    if (const auto old = subscriptions.running.find(key); old != subscriptions.running.end()) {
        end_subscription(*old->second);
        subscriptions.running.erase(old);
    }
    if (subscriptions_for(subscriptions, request->host_key) >= kLgSubscriptionsPerSet)
        co_return std::unexpected(std::string(kLgTooManySubscriptions));
    const auto subscription =
        std::make_shared<LgSubscription>(co_await asio::this_coro::executor, std::move(*request), std::move(push));
    subscriptions.running.emplace(key, subscription);
    auto outcome = subscription_run(cache, *subscription);
    auto result = co_await std::move(outcome);
    if (const auto mine = subscriptions.running.find(key);
        mine != subscriptions.running.end() && mine->second == subscription)
        subscriptions.running.erase(mine);
    co_return result;
}

asio::awaitable<CommandResult> lg_unsubscribe_command(LgSubscriptions& subscriptions, const json& args,
                                                      std::string caller) {
    const auto id = arg_value(args, "lg_unsubscribe", "id");
    if (!id) co_return std::unexpected(std::move(id.error()));
    const auto found = subscriptions.running.find(std::make_pair(std::move(caller), json_text(*id)));
    if (found == subscriptions.running.end()) co_return std::unexpected(std::string(kLgNoSuchSubscription));
    end_subscription(*found->second);
    subscriptions.running.erase(found);
    co_return json{{"ok", true}};
}

void lg_end_subscriptions(LgSubscriptions& subscriptions, std::string_view caller) {
    std::erase_if(subscriptions.running, [caller](auto& entry) {
        if (entry.first.first != caller) return false;
        end_subscription(*entry.second);
        return true;
    });
}

}  // namespace kelv
