#include "lg/lg_subscribe.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include <boost/asio/post.hpp>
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
    void end() {
        ending = true;
        changed();
    }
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
            subscription.push(ok_with_data(data ? std::move(*data) : json(nullptr)));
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

// Under the subscriptions' lock.
std::size_t subscriptions_for(const LgSubscriptions& subscriptions, const std::string& host_key) {
    return static_cast<std::size_t>(std::ranges::count_if(subscriptions.running, [&](const auto& entry) {
        return entry.second->request.host_key == host_key;
    }));
}

// On the subscription's event loop, after what was handed to it before.
void end_subscription(const std::shared_ptr<LgSubscription>& subscription) {
    asio::post(subscription->wake.get_executor(), [subscription] { subscription->end(); });
}

// The caller's subscription of that name, taken out of the map.
std::shared_ptr<LgSubscription> take_subscription(LgSubscriptions& subscriptions,
                                                  const std::pair<std::string, std::string>& key) {
    const std::lock_guard guard(subscriptions.lock);
    const auto found = subscriptions.running.find(key);
    if (found == subscriptions.running.end()) return nullptr;
    auto subscription = std::move(found->second);
    subscriptions.running.erase(found);
    return subscription;
}

// Whether there was room for it beside the set's other subscriptions.
bool add_subscription(LgSubscriptions& subscriptions, const std::pair<std::string, std::string>& key,
                      const std::shared_ptr<LgSubscription>& subscription) {
    const std::lock_guard guard(subscriptions.lock);
    if (subscriptions_for(subscriptions, subscription->request.host_key) >= kLgSubscriptionsPerSet) return false;
    subscriptions.running.insert_or_assign(key, subscription);
    return true;
}

// Unless the name has been taken by a later subscription meanwhile.
void remove_subscription(LgSubscriptions& subscriptions, const std::pair<std::string, std::string>& key,
                         const std::shared_ptr<LgSubscription>& subscription) {
    const std::lock_guard guard(subscriptions.lock);
    if (const auto mine = subscriptions.running.find(key); mine != subscriptions.running.end() && mine->second == subscription)
        subscriptions.running.erase(mine);
}

}  // namespace

namespace {

asio::awaitable<CommandResult> subscription_task(LgSessionCache& cache, LgSubscriptions& subscriptions,
                                                 std::pair<std::string, std::string> key,
                                                 std::shared_ptr<LgSubscription> subscription) {
    auto outcome = subscription_run(cache, *subscription);
    auto result = co_await std::move(outcome);
    remove_subscription(subscriptions, key, subscription);
    co_return result;
}

asio::awaitable<CommandResult> unsubscribed(std::shared_ptr<LgSubscription> subscription) {
    subscription->end();
    co_return json{{"ok", true}};
}

}  // namespace

CommandStart lg_subscribe_command(LgSessionCache& cache, LgSubscriptions& subscriptions, const json& args,
                                  std::string caller, std::string name, LgPush push,
                                  const asio::any_io_executor& set_loop) {
    auto request = lg_request_parts(args, "lg_subscribe");
    if (!request) return std::unexpected(std::move(request.error()));
    // A name used again means the new subscription from now on.
    auto key = std::make_pair(std::move(caller), std::move(name));
    if (const auto old = take_subscription(subscriptions, key)) end_subscription(old);
    auto subscription = std::make_shared<LgSubscription>(set_loop, std::move(*request), std::move(push));
    if (!add_subscription(subscriptions, key, subscription))
        return std::unexpected(std::string(kLgTooManySubscriptions));
    return CommandTask{subscription_task(cache, subscriptions, std::move(key), std::move(subscription)), set_loop};
}

CommandStart lg_unsubscribe_command(LgSubscriptions& subscriptions, const json& args, std::string caller) {
    const auto id = arg_value(args, "lg_unsubscribe", "id");
    if (!id) return std::unexpected(std::move(id.error()));
    auto subscription = take_subscription(subscriptions, std::make_pair(std::move(caller), json_text(*id)));
    if (!subscription) return std::unexpected(std::string(kLgNoSuchSubscription));
    // Answered on the subscription's own loop once it has taken its end:
    // what it handed its caller before is delivered first, and nothing
    // comes after.
    auto loop = subscription->wake.get_executor();
    return CommandTask{unsubscribed(std::move(subscription)), std::move(loop)};
}

void lg_end_subscriptions(LgSubscriptions& subscriptions, std::string_view caller) {
    std::vector<std::shared_ptr<LgSubscription>> ended;
    {
        const std::lock_guard guard(subscriptions.lock);
        std::erase_if(subscriptions.running, [&](auto& entry) {
            if (entry.first.first != caller) return false;
            ended.push_back(std::move(entry.second));
            return true;
        });
    }
    for (const auto& subscription : ended) end_subscription(subscription);
}

}  // namespace kelv
