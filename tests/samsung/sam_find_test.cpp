/*
 * Checks what a search for televisions on the local network prints, first how one record is built
 * from a host and its description, then whole runs of the program against scripted peers. A host
 * is found by its answer to the search message or by a scan of the subnet, and the rules differ:
 * an answering host is listed even without a usable description, while a scanned one needs it.
 */
#include "samsung/sam_find.hpp"

#include <chrono>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/lan_network.hpp"
#include "support/netns.hpp"

namespace kelv::sam_find_test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The name falls back from name to modelName to "Samsung TV", passing over values that are empty
// or not strings: name 5 with an empty modelName ends at the default. The mac falls back to an
// empty string. Without a description the record still has its three members.
TEST(SamRecord, NameModelOrDefaultAndTheMacOnlyWhenText) {
    struct Case {
        std::optional<json> description;
        std::string_view name, mac;
    };
    const Case cases[] = {
        {json::parse(R"({"device":{"name":"[TV] Samsung Q80","modelName":"QE55","wifiMac":"AA:BB"}})"), "[TV] Samsung Q80", "AA:BB"},
        {json::parse(R"({"device":{"name":"","modelName":"QE55","wifiMac":""}})"), "QE55", ""},
        {json::parse(R"({"device":{"name":5,"modelName":"","wifiMac":7}})"), "Samsung TV", ""},
        {json::parse(R"({"device":[]})"), "Samsung TV", ""},
        {json::parse(R"([1,2])"), "Samsung TV", ""},
        {std::nullopt, "Samsung TV", ""},
    };
    for (const auto& c : cases) {
        const json record = sam_record("192.168.1.20", c.description);
        EXPECT_EQ(record, (json{{"host", "192.168.1.20"}, {"name", c.name}, {"mac", c.mac}}));
        EXPECT_EQ(record.dump().substr(0, 9), "{\"host\":\"");  // host, mac, name
    }
}

// With no Content-Length the body lasts until the connection closes, so the end of the connection
// marks the end of the answer.
std::string rest_answer(const json& body) { return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n" + body.dump(); }

class SamNetwork : public test::LanNetworkTest {};

TEST_F(SamNetwork, EverySearchAnswerIsListedInArrivalOrder) {
    start_peers({
        {"ssdp",
         {
             {{"from", "192.168.77.41"}, {"reply", "not SSDP at all"}},
             {{"from", "192.168.77.40"}, {"reply", "HTTP/1.1 200 OK\r\n\r\n"}, {"delay", 0.1}},
             {{"from", "192.168.77.42"}, {"reply", "HTTP/1.1 200 OK\r\n\r\n"}, {"delay", 0.2}},
             {{"from", "8.8.8.8"}, {"reply", "HTTP/1.1 200 OK\r\n\r\n"}},
         }},
        {"http",
         {
             {{"bind", "192.168.77.40"}, {"port", 8001}, {"mode", "raw"},
              {"body", rest_answer({{"device", {{"name", "Bedroom"}, {"wifiMac", "00:11:22:33:44:55"}}}})}},
             {{"bind", "192.168.77.41"}, {"port", 8001}, {"mode", "raw"},
              {"body", rest_answer({{"device", {{"name", ""}, {"modelName", "QE65"}, {"wifiMac", 12}}}})}},
             {{"bind", "192.168.77.42"}, {"port", 8001}, {"mode", "silent"}, {"body", ""}},
         }},
    });
    const auto found = kelv_cli({"sam_find"});
    ASSERT_EQ(found.process.exit_code, 0) << found.process.err;
    EXPECT_EQ(found.process.out,
              R"([{"host":"192.168.77.41","mac":"","name":"QE65"},)"
              R"({"host":"192.168.77.40","mac":"00:11:22:33:44:55","name":"Bedroom"},)"
              R"({"host":"192.168.77.42","mac":"","name":"Samsung TV"}])"
              "\n");
    EXPECT_GE(found.took, 5s);  // the window, then the silent set's 2 seconds
    EXPECT_LT(found.took, 2 * 5s + test::cli_slack(5s));  // only a hang breaks this
    // One run is expected to send the same 132-byte message twice.
    std::size_t searches = 0;
    for (const auto& entry : peer_log())
        if (entry.contains("ssdp")) {
            ++searches;
            EXPECT_EQ(entry["ssdp"], kSamSearchRequest);
            EXPECT_EQ(entry["ssdp"].get<std::string>().size(), 132u);
        }
    EXPECT_EQ(searches, 2u);
}

// No peer answers the search here, so hosts can come from the scan alone. Three answer on port
// 8001 with status 200, but 51 has no device member and 52 sends text that is not JSON, which
// leaves 50, named by its model.
TEST_F(SamNetwork, ScannedHostsNeedADeviceDescription) {
    test::route_lan(test::kComputer);
    test::make_subnet_silent("192.168.77.0/24", {"192.168.77.50", "192.168.77.51", "192.168.77.52"});
    start_peers({{"http",
                  {
                      {{"bind", "192.168.77.50"}, {"port", 8001}, {"mode", "raw"},
                       {"body", rest_answer({{"device", {{"modelName", "UE43"}, {"wifiMac", "AA"}}}})}},
                      {{"bind", "192.168.77.51"}, {"port", 8001}, {"mode", "raw"}, {"body", rest_answer({{"other", 1}})}},
                      {{"bind", "192.168.77.52"}, {"port", 8001}, {"mode", "raw"}, {"body", "HTTP/1.1 200 OK\r\n\r\nnot json"}},
                  }}});
    const auto found = kelv_cli({"sam_find"});
    ASSERT_EQ(found.process.exit_code, 0) << found.process.err;
    EXPECT_EQ(found.value, json::parse(R"j([{"host":"192.168.77.50","mac":"AA","name":"UE43"}])j"));
}

// Finding nothing is a success, so a caller has to look at the array and not at the exit code.
TEST_F(SamNetwork, NoTelevisionIsAnEmptyArray) {
    const auto found = kelv_cli({"sam_find"});
    EXPECT_EQ(found.process.exit_code, 0);
    EXPECT_EQ(found.process.out, "[]\n");
}

}  // namespace
}  // namespace kelv::sam_find_test
