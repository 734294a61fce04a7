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
#include "support/process.hpp"

namespace kelv::kelv_cli_test {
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

// The trace's lines: every one on standard error with its prefix.
std::vector<std::string> trace_lines(const std::string& err) {
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; at < err.size(); at = end + 1) {
        end = err.find('\n', at);
        if (end == std::string::npos) end = err.size();
        lines.push_back(err.substr(at, end - at));
    }
    return lines;
}

bool has_line_starting(const std::vector<std::string>& lines, std::string_view start, std::string_view with = "") {
    for (const auto& line : lines)
        if (line.starts_with(start) && line.find(with) != std::string::npos) return true;
    return false;
}

// --trace shows each network step and nothing secret; the output and the
// exit status stay as they are without it.
TEST_F(KelvCli, TraceShowsTheWireAndNeverAKeyOrToken) {
    test::add_host(kTv);
    constexpr std::string_view kSam = "192.168.77.40";
    constexpr std::string_view kPrinter = "192.168.77.30";
    start_peers({{"listen", {{{"bind", kPrinter}, {"port", 9100}}}},
                 {"ssdp", {{{"from", kSam}, {"reply", "HTTP/1.1 200 OK\r\n\r\n"}}}}});
    const json registered = {{"type", "registered"}, {"id", "register_0"}, {"payload", {{"client-key", "SET-GAVE-KEY-1"}}}};
    auto tv = start_ws_peer(kTv, 3001,
                            json::array({recv(), send({{"type", "hello"}}), recv(),
                                         send({{"type", "response"}, {"id", "get_sys_info"}}), recv(), send(registered),
                                         {{"serve", {{"type", "response"}, {"payload", {{"returnValue", true}}}}}}}),
                            true);
    const json admit = {{"event", {{"event", "ms.channel.connect"}, {"data", {{"token", "SET-GAVE-TOKEN-2"}}}}}};
    auto sam = start_sam_peer(kSam, {{"wss", "channel"}, {"channels", {{admit}}}});

    const std::vector<std::vector<std::string>> calls = {
        {"lg_cmd", json{{"host", kTv}, {"key", "CALLER-KEY-3"}, {"uri", "ssap://audio/volumeUp"}, {"payload", ""}}.dump()},
        {"sam_cmd", json{{"host", kSam}, {"key", "CALLER-TOKEN-4"}, {"cmd", R"({"key":"KEY_HOME"})"}}.dump()},
        {"net_print", json{{"host", kPrinter}, {"port", 9100}, {"b64", "0J/RgA=="}}.dump()},
        {"sam_find"},
    };
    std::vector<std::string> all;
    for (const auto& call : calls) {
        const auto plain = kelv_cli(call);
        auto traced_call = call;
        traced_call.insert(traced_call.begin(), "--trace");
        const auto traced = kelv_cli(traced_call);
        SCOPED_TRACE(call[0]);
        EXPECT_EQ(plain.process.err, "");
        EXPECT_EQ(traced.process.exit_code, plain.process.exit_code);
        EXPECT_EQ(traced.process.out, plain.process.out);
        for (const auto& line : trace_lines(traced.process.err)) {
            EXPECT_TRUE(line.starts_with("trace: ")) << line;
            EXPECT_LE(line.size(), 500u) << line;
            all.push_back(line);
        }
    }
    const std::string tv_at = std::string(kTv) + ":3001", sam_at = std::string(kSam) + ":8002";
    EXPECT_TRUE(has_line_starting(all, "trace: connect " + tv_at));
    EXPECT_TRUE(has_line_starting(all, "trace: tls done " + tv_at));
    EXPECT_TRUE(has_line_starting(all, "trace: websocket upgrade wss://" + tv_at + "/"));
    EXPECT_TRUE(has_line_starting(all, "trace: out " + tv_at + " ", "\"client-key\":\"***\""));
    EXPECT_TRUE(has_line_starting(all, "trace: out " + tv_at + " ", "ssap://audio/volumeUp"));
    EXPECT_TRUE(has_line_starting(all, "trace: in " + tv_at + " ", "returnValue"));
    EXPECT_TRUE(has_line_starting(all, "trace: in " + tv_at + " ", "***"));  // the key the set hands out
    EXPECT_TRUE(has_line_starting(all, "trace: close " + tv_at));
    EXPECT_TRUE(has_line_starting(all, "trace: websocket upgrade wss://" + sam_at + "/api/v2/channels/samsung.remote.control?name=S2Vsdg==&token=***"));
    EXPECT_TRUE(has_line_starting(all, "trace: in " + sam_at + " ", "***"));  // the token the set hands out
    EXPECT_TRUE(has_line_starting(all, "trace: out " + sam_at + " ", "KEY_HOME"));
    EXPECT_TRUE(has_line_starting(all, "trace: print 4 bytes to " + std::string(kPrinter) + ":9100"));
    EXPECT_TRUE(has_line_starting(all, "trace: ssdp search urn:samsung.com:device:RemoteControlReceiver:1"));
    EXPECT_TRUE(has_line_starting(all, "trace: ssdp reply from " + std::string(kSam)));
    EXPECT_TRUE(has_line_starting(all, "trace: rest GET http://" + std::string(kSam) + ":8001/api/v2/"));
    for (const auto& line : all)
        for (const auto secret : {"CALLER-KEY-3", "SET-GAVE-KEY-1", "CALLER-TOKEN-4", "SET-GAVE-TOKEN-2"})
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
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
// Under wine the program runs from a folder whose name has blanks and
// Cyrillic letters, in the profile of a user whose name has them too.
TEST_F(KelvCli, AutostartRoundTrip) {
    std::vector<std::string> program = test::kelv_cli_command();
    std::string windows_path;
    if (test::cli_under_wine()) {
        windows_path = R"(C:\users\Пользователь 1\Программы Kelv\kelv-cli.exe)";
        const fs::path folder = fs::path(std::getenv("WINEPREFIX")) / "drive_c/users/Пользователь 1/Программы Kelv";
        fs::create_directories(folder);
        fs::copy_file(program[1], folder / "kelv-cli.exe");
        program[1] = windows_path;
    }
    const auto cli = [&](std::vector<std::string> arguments) {
        std::vector<std::string> argv = program;
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return test::run_process(argv);
    };
    EXPECT_EQ(cli({"autostart_get"}).out, "false\n");
    const auto set = cli({"autostart_set", R"({"on":true})"});
    EXPECT_EQ(set.out, "true\n") << set.err;
    EXPECT_EQ(cli({"autostart_get"}).out, "true\n");
    if (test::cli_under_wine()) {
        const std::string key = R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Run)";
        // reg query writes in the console's code page, which has no
        // Cyrillic: the kind and the start of the text here, the whole
        // text from an export (UTF-16, in .reg escapes).
        const auto query = test::run_process({"/usr/bin/wine", "reg", "query", key, "/v", "Kelv"});
        EXPECT_NE(query.out.find("    Kelv    REG_SZ    \"C:\\users\\"), std::string::npos) << query.out;
        const std::string exported = (dir_ / "run.reg").string();
        const std::string exported_windows = "Z:" + exported;
        ASSERT_EQ(test::run_process({"/usr/bin/wine", "reg", "export", key, exported_windows, "/y"}).exit_code, 0);
        const auto utf8 = test::run_process({"/usr/bin/iconv", "-f", "UTF-16", "-t", "UTF-8", exported});
        std::string escaped;
        for (const char c : "\"" + windows_path + "\" --autostart") {
            if (c == '\\' || c == '"') escaped += '\\';
            escaped += c;
        }
        EXPECT_NE(utf8.out.find("\"Kelv\"=\"" + escaped + "\""), std::string::npos) << utf8.out;
    } else {
        std::ifstream entry(dir_ / "config" / "autostart" / (app_identifier() + ".desktop"));
        EXPECT_TRUE(entry.good());
    }
    EXPECT_EQ(cli({"autostart_set", R"({"on":false})"}).out, "false\n");
    EXPECT_EQ(cli({"autostart_get"}).out, "false\n");
}

}  // namespace
}  // namespace kelv::kelv_cli_test
