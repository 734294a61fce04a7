#pragma once
// The registered LG sessions kept between commands, one per television.

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "lan/tv_ws.hpp"

namespace kelv {

struct LgSession {
    TvConnectionPtr connection;
    std::string key;
    std::chrono::steady_clock::time_point last_used;
};

// One open, registered session per host text; a command takes its entry out
// while it uses it, so no session serves two commands at once.
struct LgSessionCache {
    std::mutex lock;
    std::map<std::string, LgSession> sessions;
    // The clock of the reuse limit; tests move it instead of waiting.
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

}  // namespace kelv
