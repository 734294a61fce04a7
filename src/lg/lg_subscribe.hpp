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
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "lg/lg_session_cache.hpp"
#include "lib/command_result.hpp"
#include "lib/command_task.hpp"

namespace kelv {

inline constexpr std::size_t kLgSubscriptionsPerSet = 64;
inline constexpr std::chrono::seconds kLgResubscribeFirst{1};
inline constexpr std::chrono::seconds kLgResubscribeMost{30};
inline constexpr std::string_view kLgTooManySubscriptions = "слишком много подписок на телевизор";
inline constexpr std::string_view kLgNoSuchSubscription = "нет такой подписки";

// Hands one message of a subscription to its caller, in order: called on
// the set's event loop, so it must not wait.
using LgPush = std::function<void(nlohmann::json message)>;

struct LgSubscription;

// Every subscription running, by its caller (a document, kelv-cli's input)
// and the caller's own name for it (the subscribing call's id as JSON
// text). The lock covers the map only; a subscription itself is touched on
// its set's event loop alone, so ending one from elsewhere goes there.
struct LgSubscriptions {
    std::mutex lock;
    std::map<std::pair<std::string, std::string>, std::shared_ptr<LgSubscription>> running;
};

// The two commands take their part of the book-keeping at once, where the
// call is made, so they keep their caller's order whatever loops run their
// tasks; a call refused there is answered with the text.
//
// lg_subscribe {host, key, uri, payload}: a task for set_loop, the set's
// own, that runs until the subscription ends. Each message reaches push as
// {"data":…,"ok":true}, a drop as the error object. Answers with the set's
// error object when the set refuses it (or a reopening is refused), with
// null once it was ended by lg_unsubscribe or lg_end_subscriptions.
CommandStart lg_subscribe_command(LgSessionCache& cache, LgSubscriptions& subscriptions, const nlohmann::json& args,
                                  std::string caller, std::string name, LgPush push,
                                  const boost::asio::any_io_executor& set_loop);

// lg_unsubscribe {id}: ends the caller's subscription of that name, with
// "unsubscribe" sent on the wire; the task answers {"ok":true}.
CommandStart lg_unsubscribe_command(LgSubscriptions& subscriptions, const nlohmann::json& args, std::string caller);

// Ends every subscription of the caller; from any thread.
void lg_end_subscriptions(LgSubscriptions& subscriptions, std::string_view caller);

}  // namespace kelv
