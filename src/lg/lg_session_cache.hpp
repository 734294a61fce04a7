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

struct LgSession {
    TvConnectionPtr connection;
    std::string key;
    std::chrono::steady_clock::time_point last_used;
    LgAnswers answers;
    // The set's pointer-input socket (remote buttons), once a command asked
    // for it; it closes with the session. Shared: a press holds it while it
    // writes, even if another press replaces it meanwhile.
    std::shared_ptr<TvConnection> pointer;
    // Set while a press opens the pointer socket; cancelled when it is done.
    std::shared_ptr<boost::asio::steady_timer> pointer_opening;
};

// One open, registered session per host text.
using LgSessionCache = DeviceCache<LgSession>;

}  // namespace kelv
