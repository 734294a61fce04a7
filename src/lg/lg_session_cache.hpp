#pragma once
// The registered LG sessions kept between commands, one per television,
// shared by every command for that set.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lan/device_cache.hpp"
#include "lan/tv_error.hpp"
#include "lan/tv_ws.hpp"

namespace kelv {

struct LgPendingAnswer;  // one request waiting for its answer (lg_request.cpp)

// Requests on one session go out with distinct ids; the session's reader
// hands each answer to the call waiting for it.
struct LgAnswers {
    std::optional<TvError> ended;  // the connection failed: every wait ends with this
    std::vector<LgPendingAnswer*> pending;
};

// A subscription carried on a session: every message with its id, and the
// session's end.
struct LgSubscriber {
    std::function<void(const nlohmann::json& message)> message;
    std::function<void(const TvError& error)> ended;
};

// A session's pointer-input socket (remote buttons and pointer moves).
struct LgPointer {
    TvConnectionPtr connection;
    std::string key;  // always empty: one socket per session
};

struct LgSession {
    LgSession() = default;
    LgSession(LgSession&&) = default;
    LgSession& operator=(LgSession&&) = default;
    // The connection closes with its session, even while the reader still
    // waits on it.
    ~LgSession() {
        if (connection) tv_ws_abort(*connection);
    }

    // Shared with the session's reader, which reads it all along.
    std::shared_ptr<TvConnection> connection;
    std::string key;
    std::chrono::steady_clock::time_point last_used;
    LgAnswers answers;
    // By message id; a subscriber holds the session while it is here.
    std::map<std::string, LgSubscriber*> subscribers;
    // The set's pointer-input socket, once a command asked for it, kept
    // under the same rule as the sessions; it closes with the session. A
    // press holds it while it writes, even if another press replaces it
    // meanwhile. (Held by pointer: a cache has a lock, and sessions move.)
    std::unique_ptr<DeviceCache<LgPointer>> pointer = std::make_unique<DeviceCache<LgPointer>>();
};

// One open, registered session per host text.
using LgSessionCache = DeviceCache<LgSession>;

}  // namespace kelv
