#include "support/lan_network.hpp"

#include <fstream>

#include <unistd.h>

#include "support/netns.hpp"

namespace kelv::test {

namespace fs = std::filesystem;
using nlohmann::json;

void LanNetworkTest::SetUp() {
    enter_private_network();
    add_host(kComputer);
    enable_multicast(kComputer);
    dir_ = fs::temp_directory_path() / ("kelv-lan-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
}

void LanNetworkTest::TearDown() {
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

std::vector<json> LanNetworkTest::peer_log() {
    std::vector<json> entries;
    std::ifstream in(dir_ / "log");
    for (std::string line; std::getline(in, line);) entries.push_back(json::parse(line));
    return entries;
}

LanNetworkTest::CliResult LanNetworkTest::kelv_cli(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{kelv_cli_path()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const auto start = std::chrono::steady_clock::now();
    CliResult result{json(), run_process(argv), {}};
    result.took = std::chrono::steady_clock::now() - start;
    if (result.process.exit_code == 0) result.value = json::parse(result.process.out, nullptr, false);
    return result;
}

}  // namespace kelv::test
