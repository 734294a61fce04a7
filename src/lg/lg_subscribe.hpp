#pragma once
// LG subscriptions: an SSAP "subscribe" on the set's shared session, whose
// first answer and every later message go to the caller that made it, until
// it unsubscribes or goes away. A session that drops is reopened, with a
// growing pause between attempts, and the subscription made again under the
// same name; the caller hears of the drop once.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "lg/lg_session_cache.hpp"
#include "lib/command_result.hpp"

namespace kelv {

inline constexpr std::size_t kLgSubscriptionsPerSet = 64;
inline constexpr std::chrono::seconds kLgResubscribeFirst{1};
inline constexpr std::chrono::seconds kLgResubscribeMost{30};
inline constexpr std::string_view kLgTooManySubscriptions = "слишком много подписок на телевизор";
inline constexpr std::string_view kLgNoSuchSubscription = "нет такой подписки";

// Hands one message of a subscription to its caller, in order: called on
// the run-time's event thread, so it must not wait.
using LgPush = std::function<void(nlohmann::json message)>;

struct LgSubscription;

// Every subscription running, by its caller (a document, kelv-cli's input)
// and the caller's own name for it (the subscribing call's id as JSON
// text). Used on the run-time's event thread only.
struct LgSubscriptions {
    std::map<std::pair<std::string, std::string>, std::shared_ptr<LgSubscription>> running;
};

// lg_subscribe {host, key, uri, payload}: runs until the subscription ends.
// Each message reaches push as {"data":…,"ok":true}, a drop as the error
// object. Answers with the set's error object when the set refuses it (or
// a reopening is refused), with null once it was ended by
// lg_unsubscribe or lg_end_subscriptions.
boost::asio::awaitable<CommandResult> lg_subscribe_command(LgSessionCache& cache, LgSubscriptions& subscriptions,
                                                           const nlohmann::json& args, std::string caller,
                                                           std::string name, LgPush push);

// lg_unsubscribe {id}: ends the caller's subscription of that name, with
// "unsubscribe" sent on the wire; answers {"ok":true}.
boost::asio::awaitable<CommandResult> lg_unsubscribe_command(LgSubscriptions& subscriptions,
                                                             const nlohmann::json& args, std::string caller);

// Ends every subscription of the caller.
void lg_end_subscriptions(LgSubscriptions& subscriptions, std::string_view caller);

}  // namespace kelv
