/*
 * Builds a small LAN from loopback addresses, starts Python peers on it as child processes and
 * runs kelv-cli against them. SetUp enters the private network first, because the addresses and
 * the multicast route added afterwards belong to it. The start functions pass settings through
 * files in dir_ or arguments and wait for the peer's ready line, so a test can connect as soon as
 * they return. The fixture owns the peers of start_peers; the others belong to the caller.
 */
#include "support/lan_network.hpp"

#include <fstream>

#include <unistd.h>

#include "support/netns.hpp"

namespace kelv::test {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A certificate for another name than the address, as televisions present;
// its file and key's paths go at the end of argv.
void add_self_signed_certificate(const fs::path& dir, const std::string& name, std::string_view common_name,
                                 std::vector<std::string>& argv) {
    const auto key = dir / (name + "-key.pem"), cert = dir / (name + "-cert.pem");
    // The key is left without a passphrase so that the peer can load it unattended. The command
    // goes through a shell unquoted, so the folder and name must hold no blanks.
    must_run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=" + std::string(common_name) + " -keyout " +
             key.string() + " -out " + cert.string());
    argv.push_back(cert.string());
    argv.push_back(key.string());
}

}  // namespace

void LanNetworkTest::SetUp() {
    enter_private_network();
    add_host(kComputer);
    enable_multicast(kComputer);
    dir_ = fs::temp_directory_path() / ("kelv-lan-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
}

void LanNetworkTest::TearDown() {
    // The peers go before the folder that holds their configuration and log.
    peers_.reset();
    fs::remove_all(dir_);
}

void LanNetworkTest::start_peers(const json& config) {
    for (const auto& list : {"ssdp", "http", "listen"})
        for (const auto& peer : config.value(list, json::array())) {
            const std::string address = peer.contains("from") ? peer["from"] : peer["bind"];
            if (address != "127.0.0.1" && added_.insert(address).second) add_host(address);
        }
    std::ofstream(dir_ / "peers.json") << config.dump();
    peers_ = std::make_unique<Background>(std::vector<std::string>{
        "/usr/bin/python3", peer_script("lan_peers.py"), (dir_ / "peers.json").string(), (dir_ / "log").string()});
    ASSERT_EQ(peers_->read_line(), "ready");
}

// Unlike start_peers, this adds no address, so the given one must already be on loopback. The port
// is part of the file names, which lets several peers share an address.
std::unique_ptr<Background> LanNetworkTest::start_ws_peer(std::string_view address, std::uint16_t port,
                                                          const json& script, bool secure, Background::Input input) {
    const std::string name = "ws-" + std::string(address) + "-" + std::to_string(port);
    std::ofstream(dir_ / (name + ".json")) << script.dump();
    std::vector<std::string> argv{"/usr/bin/python3", peer_script("ws_peer.py"), std::string(address),
                                  std::to_string(port), (dir_ / (name + ".json")).string()};
    if (secure) add_self_signed_certificate(dir_, name, "lgwebostv", argv);
    auto peer = std::make_unique<Background>(argv, input);
    EXPECT_EQ(peer->read_line(), "ready");
    return peer;
}

std::unique_ptr<Background> LanNetworkTest::start_tls_record_relay(std::string_view address, std::uint16_t port,
                                                                   std::uint16_t upstream_port) {
    auto relay = std::make_unique<Background>(std::vector<std::string>{
        "/usr/bin/python3", peer_script("tls_record_relay.py"), std::string(address), std::to_string(port),
        std::string(address), std::to_string(upstream_port)});
    EXPECT_EQ(relay->read_line(), "ready");
    return relay;
}

std::unique_ptr<Background> LanNetworkTest::start_sam_peer(std::string_view address, const json& config) {
    const std::string name = "sam-" + std::string(address);
    std::ofstream(dir_ / (name + ".json")) << config.dump();
    std::vector<std::string> argv{"/usr/bin/python3", peer_script("sam_peer.py"), std::string(address),
                                  (dir_ / (name + ".json")).string()};
    // Without a wss setting the value is empty and the peer gets no certificate arguments.
    if (config.value("wss", "") == "channel") add_self_signed_certificate(dir_, name, "samsungtv", argv);
    auto peer = std::make_unique<Background>(argv);
    EXPECT_EQ(peer->read_line(), "ready");
    return peer;
}

std::vector<json> LanNetworkTest::peer_log() {
    std::vector<json> entries;
    // Before anything is logged the file may not exist, which gives an empty list.
    std::ifstream in(dir_ / "log");
    for (std::string line; std::getline(in, line);) entries.push_back(json::parse(line));
    return entries;
}

LanNetworkTest::CliResult LanNetworkTest::kelv_cli(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = kelv_cli_command();
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const auto start = std::chrono::steady_clock::now();
    CliResult result{json(), run_process(argv), {}};
    result.took = std::chrono::steady_clock::now() - start;
    // Output that is not JSON gives a discarded value instead of an exception, and a failed run
    // leaves value null, so tests can still inspect the process result.
    if (result.process.exit_code == 0) result.value = json::parse(result.process.out, nullptr, false);
    return result;
}

void expect_answered(Background& cli, int count) {
    // Takes exactly count lines, leaving later ones for the caller, and stops at the first bad
    // answer.
    for (int i = 0; i < count; ++i) {
        const json answer = json::parse(cli.read_line());
        ASSERT_TRUE(answer["result"].is_object()) << answer;
        ASSERT_TRUE(answer["result"]["ok"] == true || answer["result"].contains("err")) << answer;
    }
}

}  // namespace kelv::test
