/*
 * Checks how LG sets are found on the local network, from parsing up to the whole command. Two
 * tests feed tables of text to the SSDP rule and the XML reader. The others script fake devices
 * with start_peers and then run the command through kelv-cli or an in-process Runtime, or the scan
 * and search coroutines on an io_context of their own. Peers have to be started first, since the
 * search listens for a fixed window. Results are judged by the list returned, the time taken, the
 * peers' log and the count of open descriptors.
 */
#include "lg/lg_find.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lan/fetch_all.hpp"
#include "lib/config.hpp"
#include "shell/commands.hpp"
#include "support/base64_encode.hpp"
#include "support/lan_network.hpp"
#include "support/netns.hpp"
#include "support/page_calls.hpp"
#include "support/process.hpp"

namespace kelv::lg_find_test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// ---- The rules, without any network ----

TEST(LgSsdpRule, WebosOrLgeInAnyCaseAndTheLocationHeader) {
    struct Case {
        std::string_view response;
        bool accepted;
        std::optional<std::string> location;
    };
    // The first reply is accepted for its SERVER line, the second for LGE in ST. A header name
    // matches whole and in any case, with blanks allowed before the colon: LOCATIONS and
    // X-LOCATION give no value. Of two LOCATION headers the first wins, and lines may end in a
    // bare LF. A reply can be accepted with no location at all.
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nSERVER: WebOS/4.1.0 UPnP/1.0\r\nLOCATION: http://192.168.1.20:1411/\r\n\r\n", true,
         "http://192.168.1.20:1411/"},
        {"HTTP/1.1 200 OK\r\nST: urn:LGE-com:x\r\nlocation :  http://a/b \r\n", true, "http://a/b"},
        {"HTTP/1.1 200 OK\nServer: WEBOS\nLocation:http://first\nLOCATION: http://second\n", true, "http://first"},
        {"HTTP/1.1 200 OK\r\nSERVER: webos\r\nLOCATIONS: http://x\r\nX-LOCATION: http://y\r\n", true, std::nullopt},
        {"webos without any header", true, std::nullopt},
        {"HTTP/1.1 200 OK\r\nSERVER: Samsung/1.0\r\nLOCATION: http://192.168.1.30/\r\n", false, std::nullopt},
        {"", false, std::nullopt},
        {"web os, l g e", false, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto match = lg_ssdp_rule(c.response);
        EXPECT_EQ(match.has_value(), c.accepted) << c.response;
        if (match) {
            EXPECT_EQ(match->value, c.location) << c.response;
        }
    }
}

TEST(XmlValue, FirstElementTrimmedWithEntitiesInOrder) {
    struct Case {
        std::string_view text;
        std::string_view tag;
        std::optional<std::string> value;
    };
    // &amp; is replaced before the other entities, so a doubly encoded text decodes fully:
    // &amp;quot; becomes &quot; and then a plain quote. Numeric entities such as &#65; stay as
    // they are. An opening tag with attributes, a tag in another case, a missing end tag and a
    // blank element give nullopt, not an empty string.
    const Case cases[] = {
        {"<root><friendlyName> Living Room TV </friendlyName></root>", "friendlyName", "Living Room TV"},
        {"<friendlyName>A &amp; B</friendlyName>", "friendlyName", "A & B"},
        {"<friendlyName>&amp;quot;x&amp;quot; &amp;lt;</friendlyName>", "friendlyName", "\"x\" <"},
        {"<friendlyName>&lt;&gt;&quot;&apos;&#65;</friendlyName>", "friendlyName", "<>\"'&#65;"},
        {"<friendlyName>  </friendlyName>", "friendlyName", std::nullopt},
        {"<friendlyName lang=\"en\">x</friendlyName>", "friendlyName", std::nullopt},
        {"<friendlyname>x</friendlyname>", "friendlyName", std::nullopt},
        {"<friendlyName>never closed", "friendlyName", std::nullopt},
        {"<a>1</a><a>2</a>", "a", "1"},
    };
    for (const auto& c : cases) EXPECT_EQ(xml_value(c.text, c.tag), c.value) << c.text;
}

// ---- End to end, through kelv-cli, in a private network ----

std::string description(std::string_view friendly, std::string_view model) {
    // Both texts go in unescaped, so a caller that wants an ampersand or a quote in a name passes
    // the entity itself.
    return "<?xml version=\"1.0\"?><root><device><friendlyName>" + std::string(friendly) +
           "</friendlyName><modelName>" + std::string(model) + "</modelName></device></root>";
}

std::string lg_reply(std::string_view location) {
    std::string reply = "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nSERVER: WebOS/4.1.0 UPnP/1.0\r\n";
    // An empty location leaves the header out instead of sending it blank, which stands for a set
    // that offers no description.
    if (!location.empty()) reply += "LOCATION: " + std::string(location) + "\r\n";
    return reply + "ST: urn:lge-com:service:webos-second-screen:1\r\n\r\n";
}

class LgNetwork : public test::LanNetworkTest {
protected:
    struct Found {
        json sets;
        std::chrono::steady_clock::duration took;
    };
    Found lg_find() {
        const auto result = kelv_cli({"lg_find"});
        EXPECT_EQ(result.process.exit_code, 0) << result.process.err;
        return {result.value, result.took};
    }
};

TEST_F(LgNetwork, SetsByNameModelOrDefaultOncePerAddress) {
    // .21 has an empty friendlyName and falls back to modelName. .22 points at the description of
    // another address and .23 gives no location, so both get the default name. .25 names no port,
    // so port 80 is used. .26 takes the request and stays silent until the fetch gives up. .24
    // fails the rule; the public, loopback and link-local senders, the reply padded with 3,000
    // blanks and the one after 3.2 s are left out as well. Bytes that are not UTF-8, as from .29,
    // don't spoil a match.
    start_peers({
        {"ssdp",
         {
             {{"from", "192.168.77.20"}, {"reply", lg_reply("http://192.168.77.20:1411/")}},
             {{"from", "192.168.77.21"}, {"reply", lg_reply("http://192.168.77.21:1411/desc.xml?x=1")}, {"delay", 0.05}},
             {{"from", "192.168.77.22"}, {"reply", lg_reply("http://192.168.77.20:1411/")}, {"delay", 0.10}},
             {{"from", "192.168.77.23"}, {"reply", lg_reply("")}, {"delay", 0.15}},
             {{"from", "192.168.77.24"}, {"reply", "HTTP/1.1 200 OK\r\nSERVER: Samsung\r\n\r\n"}, {"delay", 0.2}},
             {{"from", "192.168.77.25"}, {"reply", lg_reply("http://192.168.77.25")}, {"delay", 0.25}},
             {{"from", "192.168.77.26"}, {"reply", lg_reply("http://192.168.77.26:1411/")}, {"delay", 0.3}},
             {{"from", "8.8.8.8"}, {"reply", lg_reply("")}},
             {{"from", "127.0.0.1"}, {"reply", lg_reply("")}},
             {{"from", "169.254.1.1"}, {"reply", lg_reply("")}},
             {{"from", "192.168.77.27"}, {"reply", lg_reply("") + std::string(3000, ' ')}},
             {{"from", "192.168.77.28"}, {"reply", lg_reply("")}, {"delay", 3.2}},  // after the window
             {{"from", "192.168.77.29"}, {"reply_b64", test::base64_encode("\xff webos \xfe")}, {"delay", 0.35}},
         }},
        {"http",
         {
             {{"bind", "192.168.77.20"}, {"port", 1411}, {"body", description("Living Room &amp;quot;TV&amp;quot;", "OLED55")}},
             {{"bind", "192.168.77.21"}, {"port", 1411}, {"body", description("", "OLED65")}},
             {{"bind", "192.168.77.25"}, {"port", 80}, {"body", description("Kitchen", "")}},
             {{"bind", "192.168.77.26"}, {"port", 1411}, {"body", ""}, {"mode", "silent"}},
         }},
    });
    const auto found = lg_find();
    EXPECT_EQ(found.sets, json::parse(R"j([
        {"host":"192.168.77.20","name":"Living Room \"TV\""},
        {"host":"192.168.77.21","name":"OLED65"},
        {"host":"192.168.77.22","name":"LG webOS TV"},
        {"host":"192.168.77.23","name":"LG webOS TV"},
        {"host":"192.168.77.25","name":"Kitchen"},
        {"host":"192.168.77.26","name":"LG webOS TV"},
        {"host":"192.168.77.29","name":"LG webOS TV"}
    ])j"));
    // The search window, then the slowest description's 2-second limit.
    EXPECT_GE(found.took, 5s);
    EXPECT_LT(found.took, 2 * 5s + test::cli_slack(5s));  // only a hang breaks this

    std::vector<std::string> searches, requests;
    for (const auto& entry : peer_log()) {
        if (entry.contains("ssdp")) searches.push_back(entry["ssdp"]);
        if (entry.contains("http")) requests.push_back(entry["http"]);
    }
    ASSERT_EQ(searches.size(), 2u);  // two requests, back to back
    EXPECT_EQ(searches[0], kLgSearchRequest);
    // The length is written out apart from the constant, so a change to kLgSearchRequest fails
    // here even though the comparison above would still hold.
    EXPECT_EQ(searches[0].size(), 127u);
    // Several descriptions are fetched at once, so the order in the log isn't fixed. Sorted as
    // text, the requests for / come before /desc.xml, because a blank sorts before a letter. Four
    // are expected: .22 and .23 are listed without a fetch. Host leaves out the port when the
    // location has none.
    std::ranges::sort(requests);
    EXPECT_EQ(requests, (std::vector<std::string>{
                            "GET / HTTP/1.0\r\nHost: 192.168.77.20:1411\r\nConnection: close\r\n\r\n",
                            "GET / HTTP/1.0\r\nHost: 192.168.77.25\r\nConnection: close\r\n\r\n",
                            "GET / HTTP/1.0\r\nHost: 192.168.77.26:1411\r\nConnection: close\r\n\r\n",
                            "GET /desc.xml?x=1 HTTP/1.0\r\nHost: 192.168.77.21:1411\r\nConnection: close\r\n\r\n",
                        }));
}

TEST_F(LgNetwork, NoAnswerFallsBackToTheScan) {
    // Without this route the scan would give up at once, as in NothingAnywhereIsAnEmptyList.
    test::route_lan(test::kComputer);
    // Addresses outside the list swallow connection attempts, so a probe there runs to its time
    // limit. That makes the time below depend on how many hosts are probed at once.
    test::make_subnet_silent("192.168.77.0/24", {"192.168.77.5", "192.168.77.20", "192.168.77.30"});
    // .30 listens on 8001 alone, which is not one of the LG ports, and must not be listed. .20
    // listens on both LG ports and must be listed once.
    start_peers({
        {"listen",
         {
             {{"bind", "192.168.77.20"}, {"port", 3001}},
             {{"bind", "192.168.77.20"}, {"port", 3000}},
             {{"bind", "192.168.77.5"}, {"port", 3000}},
             {{"bind", "192.168.77.30"}, {"port", 8001}},
         }},
    });
    const auto found = lg_find();
    // The order is by address number, not by text, where .20 would come before .5. The name
    // carries the address, which keeps two sets found by the scan apart.
    EXPECT_EQ(found.sets, json::parse(R"j([
        {"host":"192.168.77.5","name":"LG webOS TV (192.168.77.5)"},
        {"host":"192.168.77.20","name":"LG webOS TV (192.168.77.20)"}
    ])j"));
    // 3 s of search, then four batches of silent hosts at 2 x 300 ms each.
    // Hosts probed one by one would take minutes.
    EXPECT_GE(found.took, 3s + 2400ms);
    EXPECT_LT(found.took, 2 * (3s + 2400ms) + test::cli_slack(5s));
}

TEST_F(LgNetwork, ScanReportsTheFirstPortThatAcceptsInCandidateOrder) {
    test::route_lan(test::kComputer);
    test::make_subnet_silent("192.168.77.0/24", {"192.168.77.5", "192.168.77.20"});
    // The peers are listed with 3000 first while the scan is asked for 3001 first, so the 3001
    // expected for .20 follows the order of the candidates and not that of the peers.
    start_peers({{"listen",
                  {
                      {{"bind", "192.168.77.20"}, {"port", 3000}},
                      {{"bind", "192.168.77.20"}, {"port", 3001}},
                      {{"bind", "192.168.77.5"}, {"port", 3000}},
                  }}});
    boost::asio::io_context context;
    auto future = boost::asio::co_spawn(context, lan_port_scan({3001, 3000}), boost::asio::use_future);
    // run returns once the coroutine is done, so get below doesn't block. Calling get first would
    // wait forever, as nothing else drives the context.
    context.run();
    const auto found = future.get();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].address.text(), "192.168.77.5");
    EXPECT_EQ(found[0].port, 3000);
    EXPECT_EQ(found[1].address.text(), "192.168.77.20");
    EXPECT_EQ(found[1].port, 3001);
    // The computer itself is not a candidate, and nothing was asked twice.
    std::size_t accepted_on_20 = 0;
    for (const auto& entry : peer_log())
        if (entry.value("accepted", "") == "192.168.77.20") ++accepted_on_20;
    // Port 3000 on .20 listens too, so a single accepted connection shows that the scan stops at
    // the first port that answers.
    EXPECT_EQ(accepted_on_20, 1u);
}

TEST_F(LgNetwork, NothingAnywhereIsAnEmptyList) {
    // No route for the scan's probe: the scan gives up at once.
    const auto found = lg_find();
    EXPECT_EQ(found.sets, json::array());
    // The window is waited out in full even when nobody answers.
    EXPECT_GE(found.took, 3s);
    EXPECT_LT(found.took, 2 * 3s + test::cli_slack(5s));  // only a hang breaks this
}

// Searches, description fetches that time out or are refused: every socket
// is closed when the command answers.
TEST_F(LgNetwork, NoDescriptorLeftOpen) {
    // .20 accepts and never answers, so its fetch times out; .21 has no server behind its
    // location, so that connection is refused. Both ways out of a fetch have to release the
    // socket.
    start_peers({
        {"ssdp",
         {
             {{"from", "192.168.77.20"}, {"reply", lg_reply("http://192.168.77.20:1411/")}},
             {{"from", "192.168.77.21"}, {"reply", lg_reply("http://192.168.77.21:1411/")}},
         }},
        {"http", {{{"bind", "192.168.77.20"}, {"port", 1411}, {"body", ""}, {"mode", "silent"}}}},
    });
    const std::size_t before = test::open_descriptors();
    for (int round = 0; round < 2; ++round) {
        Runtime runtime;
        const auto sets = test::call(runtime, "lg_find", nullptr);
        ASSERT_TRUE(sets.has_value());
        EXPECT_EQ(sets->size(), 2u);
    }
    {  // refused descriptions: both sets listed without names
        Runtime runtime;
        const auto sets = test::call(runtime, "sam_find", nullptr);
        ASSERT_TRUE(sets.has_value());
        EXPECT_EQ(sets->size(), 2u);
    }
    EXPECT_EQ(test::open_descriptors(), before);
}

TEST_F(LgNetwork, ScansLeaveNoDescriptorOpen) {
    test::route_lan(test::kComputer);
    test::make_subnet_silent("192.168.77.0/24", {"192.168.77.20"});
    test::add_host("192.168.77.20");  // refuses every port
    // The count is taken before the Runtime exists and again after its block has ended, so the
    // Runtime's own descriptors don't enter the comparison.
    const std::size_t before = test::open_descriptors();
    {
        Runtime runtime;
        EXPECT_EQ(*test::call(runtime, "lg_find", nullptr), json::array());
    }
    EXPECT_EQ(test::open_descriptors(), before);
}

// 3,000 forged answers to a search, from as many private addresses whose
// description servers never answer: the search keeps a bounded number of
// candidates and fetches a bounded number at once, so the process keeps
// its descriptors, the real set is listed, the answer comes within the
// search's window plus a few seconds, and another command works meanwhile.
class SsdpFlood : public test::LanNetworkTest {};

TEST_F(SsdpFlood, ForgedAnswersCostBoundedDescriptorsAndTime) {
    test::add_host("192.168.77.30");
    test::make_subnet_silent("10.77.0.0/16", {});
    // The real set answers without delay and the flood begins 0.2 s later, so the set is among the
    // candidates before their bound is reached.
    start_peers({
        {"ssdp", {{{"from", "192.168.77.20"}, {"reply", lg_reply("http://192.168.77.20:1411/")}}}},
        {"http", {{{"bind", "192.168.77.20"}, {"port", 1411}, {"body", description("Real TV", "OLED")}}}},
        {"ssdp_flood", {{"count", 3000}, {"prefix", "10.77"}, {"reply", lg_reply("http://ADDR:1411/")}, {"delay", 0.2}}},
    });
    test::Background printer({"/usr/bin/python3", test::peer_script("printer_sink.py"), "collect", "192.168.77.30",
                              "9100", dir_.string()});
    ASSERT_EQ(printer.read_line(), "ready");
    // Taken after the printer is up, so its pipes are already counted, but before the Runtime is
    // built, so the Runtime's own descriptors count against the limit checked at the end.
    const std::size_t before = test::open_descriptors();
    Runtime runtime;
    std::promise<CommandResult> found;
    const auto start = std::chrono::steady_clock::now();
    page_call(runtime, "main", start_page_address(),
              CommandCall{"lg_find", nullptr, Reply([&](CommandResult r) { found.set_value(std::move(r)); })});
    auto answer = found.get_future();
    std::size_t most = before;
    bool printed = false;
    while (answer.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        most = std::max(most, test::open_descriptors());
        // The search window is 3 s, so at 3.5 s the fetches are under way. The flag lets the print
        // be sent once.
        if (!printed && std::chrono::steady_clock::now() - start > 3500ms) {
            // While the descriptions are being fetched.
            EXPECT_EQ(test::call(runtime, "net_print", {{"host", "192.168.77.30"}, {"port", 9100}, {"b64", "QQ=="}}),
                      CommandResult(nullptr));
            printed = true;
        }
    }
    const auto took = std::chrono::steady_clock::now() - start;
    const auto sets = answer.get();
    ASSERT_TRUE(sets.has_value());
    EXPECT_TRUE(printed);
    EXPECT_GT(sets->size(), kFetchesAtOnce);  // the flood came
    EXPECT_LE(sets->size(), kSsdpMaxResponders);
    EXPECT_EQ((*sets)[0], (json{{"host", "192.168.77.20"}, {"name", "Real TV"}}));
    // most starts at before and never shrinks, so the unsigned difference can't wrap.
    EXPECT_LT(most - before, 2 * kFetchesAtOnce);
    EXPECT_LT(took, kSsdpWindow + 8s);
}

// A host that floods replies for much longer than the search's window: a
// receive always has a datagram waiting, and the search still ends with its
// window, not with the flood.
TEST_F(SsdpFlood, ALongFloodDoesNotHoldTheSearchOpen) {
    test::make_subnet_silent("10.77.0.0/16", {});
    start_peers({
        {"ssdp", json::array()},
        {"ssdp_flood", {{"count", 200}, {"prefix", "10.77"}, {"reply", "HTTP/1.1 200 OK\r\n\r\n"}, {"seconds", 20}}},
    });
    // With every reply rejected no candidate is kept, so the search can't end early on a full list
    // and has to stop by its window.
    const SsdpRule nothing_matches = [](std::string_view) -> std::optional<SsdpMatch> { return std::nullopt; };
    boost::asio::io_context context;
    const auto start = std::chrono::steady_clock::now();
    auto search = boost::asio::co_spawn(context, ssdp_search(kLgSearchRequest, nothing_matches), boost::asio::use_future);
    context.run();
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(search.get().has_value());
    EXPECT_GE(took, kSsdpWindow);
    EXPECT_LT(took, kSsdpWindow + 10s);  // the flood goes on for 20 s
    // The flood's end is not in the log, so replies were still coming when the search returned.
    // Without this check, a flood that stopped early would pass the time limits too.
    EXPECT_TRUE(std::ranges::none_of(peer_log(), [](const json& entry) { return entry.contains("flood_ended"); }));
}

}  // namespace
}  // namespace kelv::lg_find_test
