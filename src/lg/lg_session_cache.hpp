#pragma once
// The registered LG sessions kept between commands, one per television,
// shared by every command for that set.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>

#include "lan/device_cache.hpp"
#include "lan/tv_error.hpp"
#include "lan/tv_ws.hpp"

namespace kelv {

struct LgPendingAnswer;  // one request waiting for its answer (lg_request.cpp)

// Requests on one session go out with distinct ids; whichever waiting call
// finds nobody reading reads for all, and hands each answer to its caller.
struct LgAnswers {
    bool reading = false;
    std::optional<TvError> ended;  // the connection failed: every wait ends with this
    std::vector<LgPendingAnswer*> pending;
};

// A session's pointer-input socket (remote buttons and pointer moves).
struct LgPointer {
    TvConnectionPtr connection;
    std::string key;  // always empty: one socket per session
};

struct LgSession {
    TvConnectionPtr connection;
    std::string key;
    std::chrono::steady_clock::time_point last_used;
    LgAnswers answers;
    // The set's pointer-input socket, once a command asked for it, kept
    // under the same rule as the sessions; it closes with the session. A
    // press holds it while it writes, even if another press replaces it
    // meanwhile. (Held by pointer: a cache has a lock, and sessions move.)
    std::unique_ptr<DeviceCache<LgPointer>> pointer = std::make_unique<DeviceCache<LgPointer>>();
};

// One open, registered session per host text.
using LgSessionCache = DeviceCache<LgSession>;

}  // namespace kelv
