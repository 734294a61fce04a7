#pragma once
// A fixture for discovery and television tests: a private network with the
// computer at 192.168.77.10, multicast on loopback, and peers (tests/peers/
// lan_peers.py) that answer SSDP, HTTP and TCP from addresses of their own.

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/process.hpp"

namespace kelv::test {

inline constexpr std::string_view kComputer = "192.168.77.10";

class LanNetworkTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the peers of config (see lan_peers.py), giving loopback each
    // address they answer from.
    void start_peers(const nlohmann::json& config);
    // A WebSocket television (tests/peers/ws_peer.py) running script on each
    // connection; secure ones present a self-signed certificate for another
    // name. Returns once it listens.
    // With Input::pipe it takes commands on its standard input.
    std::unique_ptr<Background> start_ws_peer(std::string_view address, std::uint16_t port, const nlohmann::json& script,
                                              bool secure, Background::Input input = Background::Input::none);

    // A relay (tests/peers/tls_record_relay.py) on address:port to
    // address:upstream_port that reports every TLS record passing through.
    std::unique_ptr<Background> start_tls_record_relay(std::string_view address, std::uint16_t port,
                                                       std::uint16_t upstream_port);

    // A Samsung television (tests/peers/sam_peer.py) at address, configured
    // by config; a TLS channel on 8002 gets a self-signed certificate for
    // another name. Returns once it listens.
    std::unique_ptr<Background> start_sam_peer(std::string_view address, const nlohmann::json& config);

    // What the peers saw, one JSON object per request.
    std::vector<nlohmann::json> peer_log();

    struct CliResult {
        nlohmann::json value;  // the result's JSON on success
        ProcessResult process;
        std::chrono::steady_clock::duration took;
    };
    CliResult kelv_cli(const std::vector<std::string>& arguments);

    std::filesystem::path dir_;
    std::set<std::string> added_;
    std::unique_ptr<Background> peers_;
};

// Reads count answer lines from a `kelv-cli --lines` process: each result
// must be a success or an error object, in any order.
void expect_answered(Background& cli, int count);

}  // namespace kelv::test
