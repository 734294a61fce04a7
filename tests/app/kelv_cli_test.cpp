// kelv-cli as a whole program, for what only the program shows: its
// arguments and output as text, and the commands that touch the system. Run
// again with kelv-cli.exe under wine (see tests/windows).

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/config.hpp"
#include "support/lan_network.hpp"
#include "support/netns.hpp"

namespace kelv {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr std::string_view kTv = "192.168.77.20";
constexpr std::string_view kNoWindow = "нет окна: команда работает только в окне Kelv\n";

json send(const json& message) { return {{"send", message.dump()}}; }
json recv() { return {{"recv", true}}; }

class KelvCli : public test::LanNetworkTest {
protected:
    void SetUp() override {
        LanNetworkTest::SetUp();
        // The Linux program's autostart entry goes to a folder of this test.
        ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    }
};

// A payload in Cyrillic reaches the set as the same UTF-8 text, over TLS:
// on Windows the argument is read as UTF-16 and the connection is SChannel's.
TEST_F(KelvCli, LgCommandOverTlsCarriesTheArgumentsText) {
    test::add_host(kTv);
    const json registered = {{"type", "registered"}, {"id", "register_0"}, {"payload", {{"client-key", "KEY"}}}};
    auto tv = start_ws_peer(kTv, 3001,
                            json::array({recv(), send({{"type", "hello"}}), recv(),
                                         send({{"type", "response"}, {"id", "get_sys_info"}}), recv(), send(registered),
                                         {{"reply", {{"type", "response"}, {"payload", {{"returnValue", true}}}}}}}),
                            true);
    const auto result = kelv_cli({"lg_cmd", json{{"host", kTv},
                                                 {"key", "KEY"},
                                                 {"uri", "ssap://system.notifications/createToast"},
                                                 {"payload", R"({"message":"Привет, «Kelv» ✓"})"}}
                                                .dump()});
    EXPECT_EQ(result.process.out, "{\"data\":{\"returnValue\":true},\"ok\":true}\n") << result.process.err;
    EXPECT_EQ(result.process.exit_code, 0);
    json request;
    for (std::string line; !(line = tv->read_line()).empty();) {
        const json event = json::parse(line);
        if (!event.contains("received")) continue;
        const json message = json::parse(event["received"].get<std::string>());
        if (message.value("uri", "") == "ssap://system.notifications/createToast") {
            request = message;
            break;
        }
    }
    EXPECT_EQ(request["payload"], json::parse(R"({"message":"Привет, «Kelv» ✓"})"));
}

TEST_F(KelvCli, FullscreenCommandsAnswerThatThereIsNoWindow) {
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {"fullscreen_get"}, {"fullscreen_set", R"({"on":true})"}, {"toggle_fullscreen"}}) {
        const auto result = kelv_cli(arguments);
        EXPECT_EQ(result.process.exit_code, 1) << arguments[0];
        EXPECT_EQ(result.process.err, kNoWindow) << arguments[0];  // UTF-8 bytes, whatever the code page
        EXPECT_EQ(result.process.out, "");
    }
}

// The entry names the program that wrote it, quoted, with "--autostart".
TEST_F(KelvCli, AutostartRoundTrip) {
    EXPECT_EQ(kelv_cli({"autostart_get"}).process.out, "false\n");
    const auto set = kelv_cli({"autostart_set", R"({"on":true})"});
    EXPECT_EQ(set.process.out, "true\n") << set.process.err;
    EXPECT_EQ(kelv_cli({"autostart_get"}).process.out, "true\n");
    if (test::cli_under_wine()) {
        const auto query = test::run_process(
            {"/usr/bin/wine", "reg", "query", R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Run)", "/v", "Kelv"});
        // wine runs the program from the drive that maps the root folder.
        std::string program = "Z:" + std::string(std::getenv("KELV_WINE_CLI"));
        for (char& c : program)
            if (c == '/') c = '\\';
        EXPECT_NE(query.out.find("    Kelv    REG_SZ    \"" + program + "\" --autostart"), std::string::npos)
            << query.out;
    } else {
        std::ifstream entry(dir_ / "config" / "autostart" / (app_identifier() + ".desktop"));
        EXPECT_TRUE(entry.good());
    }
    EXPECT_EQ(kelv_cli({"autostart_set", R"({"on":false})"}).process.out, "false\n");
    EXPECT_EQ(kelv_cli({"autostart_get"}).process.out, "false\n");
}

}  // namespace
}  // namespace kelv
