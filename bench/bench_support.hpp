#pragma once
// What the benchmarks share: medians, and the television simulator started
// with a script.

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/process.hpp"

namespace kelv::bench {

inline double median(std::vector<double> v) {
    std::ranges::sort(v);
    return v[v.size() / 2];
}

// A simulator script: greeting, system information and registration with
// client key KEY, then then_step for the rest of the connection.
inline nlohmann::json lg_registered_then(nlohmann::json then_step) {
    return nlohmann::json::array(
        {{{"recv", true}}, {{"send", R"({"type":"hello"})"}}, {{"recv", true}}, {{"send", R"({"id":"get_sys_info"})"}},
         {{"recv", true}}, {{"send", R"({"id":"register_0","type":"registered","payload":{"client-key":"KEY"}})"}},
         std::move(then_step)});
}

// tests/peers/ws_peer.py on address:3000 running script (written to
// script_path); returns once it listens.
inline std::unique_ptr<test::Background> start_ws_set(const std::string& address, const nlohmann::json& script,
                                                      const std::string& script_path) {
    std::ofstream(script_path) << script.dump();
    auto set = std::make_unique<test::Background>(
        std::vector<std::string>{"/usr/bin/python3", test::peer_script("ws_peer.py"), address, "3000", script_path});
    if (set->read_line() != "ready") std::exit(1);
    return set;
}

}  // namespace kelv::bench
