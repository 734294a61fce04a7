#pragma once
// The registered LG sessions kept between commands, one per television.

#include <chrono>
#include <string>

#include "lan/device_cache.hpp"
#include "lan/tv_ws.hpp"

namespace kelv {

struct LgSession {
    TvConnectionPtr connection;
    std::string key;
    std::chrono::steady_clock::time_point last_used;
    // The set's pointer-input socket (remote buttons), once a command asked
    // for it; it closes with the session.
    TvConnectionPtr pointer;
};

// One open, registered session per host text.
using LgSessionCache = DeviceCache<LgSession>;

}  // namespace kelv
