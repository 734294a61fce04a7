#include "lg/lg_button.hpp"

#include "lan/device_keeper.hpp"
#include "lan/tv_ws.hpp"
#include "lg/lg_cmd.hpp"
#include "lg/lg_pointer.hpp"
#include "lib/config.hpp"
#include "shell/commands.hpp"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "support/lan_network.hpp"
#include "support/netns.hpp"
#include "support/page_calls.hpp"

namespace kelv::lg_button_test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr std::string_view kTv = "192.168.77.20";
constexpr std::string_view kPointerPath = "/resources/1/netinput.pointer.sock";

TEST(LgButtonRules, TheFrameAndWhereThePointerSocketMayBe) {
    EXPECT_EQ(lg_button_frame("UP"), "type:button\nname:UP\n\n");
    const Ipv4 set{{192, 168, 1, 20}};
    const std::pair<std::string_view, bool> cases[] = {
        {"wss://192.168.1.20:3001/resources/0123abcd/netinput.pointer.sock", true},
        {"ws://192.168.1.20:3000/resources/x/netinput.pointer.sock", true},
        {"wss://192.168.1.20:3001", true},
        {"wss://192.168.1.21:3001/resources/x", false},    // another address
        {"wss://192.168.1.200:3001/resources/x", false},   // starts like the set's
        {"wss://192.168.1.20.evil:3001/x", false},
        {"wss://user@192.168.1.20:3001/x", false},
        {"wss://192.168.1.20/resources/x", false},         // no port
        {"wss://192.168.1.20:0/x", false},
        {"wss://192.168.1.20:65536/x", false},
        {"wss://192.168.1.20:03001/x", false},
        {"wss://192.168.1.20:3001/a b", false},
        {"wss://192.168.1.20:3001/a\r\nHost: x", false},
        {"https://192.168.1.20:3001/x", false},
        {"file:///etc/passwd", false},
        {"", false},
    };
    for (const auto& [path, on_set] : cases) EXPECT_EQ(lg_pointer_socket_is_on(path, set), on_set) << path;
}

// lg_pointer's frames go on the same socket; its tests live with the button's.
TEST(LgPointerFrame, EachActionExactlyAndEverythingElseRefused) {
    const json missing;
    const auto frame = [](const json& type, const json& dx, const json& dy) { return lg_pointer_frame(type, dx, dy); };
    EXPECT_EQ(frame("move", 5, -3), "type:move\ndx:5\ndy:-3\ndown:0\n\n");
    EXPECT_EQ(frame("move", -1000, 1000), "type:move\ndx:-1000\ndy:1000\ndown:0\n\n");
    EXPECT_EQ(frame("scroll", 0, 120), "type:scroll\ndx:0\ndy:120\n\n");
    EXPECT_EQ(frame("click", missing, missing), "type:click\n\n");
    EXPECT_EQ(frame("click", "left", 5000), "type:click\n\n");  // ignored for a click
    const std::tuple<json, json, json> refused[] = {
        {"move", 1001, 0}, {"move", 0, -1001}, {"scroll", 1.5, 0}, {"move", "5", 0}, {"move", missing, 0},
        {"scroll", 0, missing}, {"move", true, 0}, {"move", json(std::uint64_t{1} << 63), 0},
        {"drag", 1, 1}, {"Move", 1, 1}, {missing, 1, 1}, {5, 1, 1}, {"", 0, 0},
    };
    for (const auto& [type, dx, dy] : refused)
        EXPECT_EQ(frame(type, dx, dy), std::unexpected(std::string("некорректное действие указателя")))
            << type << " " << dx << " " << dy;
}

json send(const json& message) { return {{"send", message.dump()}}; }
json recv() { return {{"recv", true}}; }

// Greeting, system information and registration, then an LG set's answers.
json lg_set(const json& options = json::object()) {
    return json::array({recv(), send({{"type", "hello"}}), recv(), send({{"type", "response"}, {"id", "get_sys_info"}}),
                        recv(), send({{"type", "registered"}, {"id", "register_0"}, {"payload", {{"client-key", "KEY"}}}}),
                        {{"lg", options}}});
}

json press_args(std::string_view name, std::string_view host = " 192.168.77.20 ") {
    return {{"host", host}, {"key", "KEY"}, {"name", name}};
}

class LgButton : public test::LanNetworkTest {
protected:
    void SetUp() override {
        LanNetworkTest::SetUp();
        test::add_host(kTv);
    }
    void start_tv(const json& options = json::object()) { tv_ = start_ws_peer(kTv, 3001, lg_set(options), true); }

    // The set's next events of the kinds that matter here, as far as count.
    std::vector<json> events(std::size_t count) {
        std::vector<json> seen;
        for (std::string line; seen.size() < count && !(line = tv_->read_line()).empty();) {
            json event = json::parse(line);
            if (event.contains("connection_closed")) continue;
            if (event.contains("received") && !event.contains("pointer")) {
                const json message = json::parse(event["received"].get<std::string>());
                if (message.value("type", "") != "request" || message.value("id", "") == "get_sys_info") continue;
                event["received"] = message["uri"];
            }
            if (event.contains("headers")) event.erase("headers");
            seen.push_back(std::move(event));
        }
        return seen;
    }

    std::unique_ptr<test::Background> tv_;
};

TEST_F(LgButton, APressIsOneTextFrameOnThePointerSocket) {
    start_tv();
    const auto result = kelv_cli({"lg_button", press_args("UP").dump()});
    EXPECT_EQ(result.process.out, "{\"ok\":true}\n") << result.process.err;
    EXPECT_EQ(result.process.exit_code, 0);
    EXPECT_EQ(events(4), (std::vector<json>{
                             {{"connected", "/"}},
                             {{"received", kLgPointerSocketUri}, {"text", true}},
                             {{"pointer_connected", kPointerPath}},
                             {{"pointer", kPointerPath}, {"received", "type:button\nname:UP\n\n"}, {"text", true}},
                         }));
}

TEST_F(LgButton, RefusalsComeBeforeAnyTraffic) {
    start_tv();
    const std::pair<json, std::string_view> cases[] = {
        {press_args("UP", "tv.local"), "некорректный адрес телевизора"},
        {press_args("UP", "8.8.8.8"), "адрес телевизора должен быть из локальной сети"},
        {{{"host", kTv}, {"key", " \t"}, {"name", "UP"}}, "нужны ключ и команда"},
        {press_args(""), "некорректная кнопка"},
        {press_args("UP DOWN"), "некорректная кнопка"},
        {press_args("UP\n"), "некорректная кнопка"},
        {press_args("Вверх"), "некорректная кнопка"},
        {press_args(std::string(65, 'A')), "некорректная кнопка"},
        {{{"host", kTv}, {"key", "KEY"}}, "invalid args `name` for command `lg_button`: command lg_button missing required key name"},
    };
    for (const auto& [args, error] : cases) {
        const auto result = kelv_cli({"lg_button", args.dump()});
        EXPECT_EQ(result.process.exit_code, 1) << args;
        EXPECT_EQ(result.process.err, std::string(error) + "\n") << args;
    }
    // The longest name goes; the set's first connection is this one.
    EXPECT_EQ(kelv_cli({"lg_button", press_args(std::string(64, 'A')).dump()}).process.out, "{\"ok\":true}\n");
    const auto seen = events(4);
    EXPECT_EQ(seen[0], (json{{"connected", "/"}}));
    EXPECT_EQ(seen[3]["received"], "type:button\nname:" + std::string(64, 'A') + "\n\n");
}

TEST_F(LgButton, PointerRefusalsComeBeforeAnyTrafficInTheirOrder) {
    start_tv();
    const auto pointer = [](std::string_view host, std::string_view key, const json& type) {
        return json{{"host", host}, {"key", key}, {"type", type}, {"dx", 1}, {"dy", 1}};
    };
    const std::pair<json, std::string_view> cases[] = {
        {pointer("tv.local", "", "drag"), "некорректный адрес телевизора"},
        {pointer("8.8.8.8", "KEY", "move"), "адрес телевизора должен быть из локальной сети"},
        {pointer(kTv, " \t", "drag"), "нужны ключ и команда"},
        {pointer(kTv, "KEY", "drag"), "некорректное действие указателя"},
        {{{"host", kTv}, {"key", "KEY"}, {"type", "move"}, {"dx", 1001}, {"dy", 0}}, "некорректное действие указателя"},
        {{{"host", kTv}, {"key", "KEY"}, {"type", "scroll"}, {"dx", 1}}, "некорректное действие указателя"},
        {{{"host", kTv}, {"type", "move"}}, "invalid args `key` for command `lg_pointer`: command lg_pointer missing required key key"},
    };
    for (const auto& [args, error] : cases) {
        const auto result = kelv_cli({"lg_pointer", args.dump()});
        EXPECT_EQ(result.process.exit_code, 1) << args;
        EXPECT_EQ(result.process.err, std::string(error) + "\n") << args;
    }
    // Nothing reached the set before this call: its first connection.
    EXPECT_EQ(kelv_cli({"lg_pointer", pointer(kTv, "KEY", "click").dump()}).process.out, "{\"ok\":true}\n");
    const auto seen = events(4);
    EXPECT_EQ(seen[0], (json{{"connected", "/"}}));
    EXPECT_EQ(seen[3]["received"], "type:click\n\n");
}

TEST_F(LgButton, ASetThatGivesNoUsablePointerSocketAnswersAnErrorObject) {
    constexpr std::string_view kElsewhere = "192.168.77.21";
    start_peers({{"listen", {{{"bind", kElsewhere}, {"port", 3001}}}}});
    const std::pair<json, std::string_view> cases[] = {
        {{{"type", "error"}, {"error", "500 Application error"}}, R"({"detail":"500 Application error","err":"error","ok":false})"},
        {{{"type", "response"}, {"payload", {{"returnValue", true}}}},
         R"({"detail":"телевизор не дал адрес для кнопок","err":"error","ok":false})"},
        {{{"type", "response"}, {"payload", {{"returnValue", true}, {"socketPath", 7}}}},
         R"({"detail":"телевизор не дал адрес для кнопок","err":"error","ok":false})"},
        {{{"type", "response"},
          {"payload", {{"returnValue", true}, {"socketPath", "wss://192.168.77.21:3001/resources/1/netinput.pointer.sock"}}}},
         R"({"detail":"адрес для кнопок ведёт не на телевизор","err":"error","ok":false})"},
    };
    for (const auto& [answer, object] : cases) {
        start_tv({{"pointer_answer", answer}});
        EXPECT_EQ(kelv_cli({"lg_button", press_args("OK").dump()}).process.out, std::string(object) + "\n") << answer;
        tv_.reset();
    }
    EXPECT_EQ(peer_log(), std::vector<json>{});  // the other address was never connected to
}

// In the program's own process, where the session cache's clock can be moved.
class LgButtonSession : public LgButton {
protected:
    void SetUp() override {
        LgButton::SetUp();
        runtime_ = std::make_unique<Runtime>();  // after the namespace: its threads live there
        runtime_->lg_sessions.now = [this] { return std::chrono::steady_clock::now() + clock_offset_.load(); };
    }
    void TearDown() override {
        runtime_.reset();
        LgButton::TearDown();
    }
    CommandResult press(std::string_view name) { return test::call(*runtime_, "lg_button", press_args(name)); }
    std::unique_ptr<Runtime> runtime_;
    // Read on the run-time's thread too (the sessions' keepers).
    std::atomic<std::chrono::seconds> clock_offset_{std::chrono::seconds(0)};
};

TEST_F(LgButtonSession, ThePointerSocketClosesWithItsSession) {
    start_tv();
    EXPECT_EQ(*press("UP"), json({{"ok", true}}));
    clock_offset_ = kLgReuseLimit;  // the session is stale now: dropped, and a new one opened
    EXPECT_EQ(*press("DOWN"), json({{"ok", true}}));
    std::vector<json> pointer_events;
    for (std::string line; pointer_events.size() < 5 && !(line = tv_->read_line()).empty();) {
        json event = json::parse(line);
        if (event.contains("pointer_connected") || event.contains("pointer_closed") || event.contains("pointer"))
            pointer_events.push_back(std::move(event));
    }
    // The first socket ends with its session; the second session asks for a
    // socket of its own, where the press arrives.
    const std::string second = "/resources/2/netinput.pointer.sock";
    std::ranges::sort(pointer_events, {}, [](const json& e) { return e.dump(); });
    EXPECT_EQ(pointer_events, (std::vector<json>{
                                  {{"pointer", kPointerPath}, {"received", "type:button\nname:UP\n\n"}, {"text", true}},
                                  {{"pointer", second}, {"received", "type:button\nname:DOWN\n\n"}, {"text", true}},
                                  {{"pointer_closed", kPointerPath}},
                                  {{"pointer_connected", kPointerPath}},
                                  {{"pointer_connected", second}},
                              }));
}

// Presses that come together share the session and its one pointer socket,
// opened once, and reach the set in the order they came.
TEST_F(LgButtonSession, ConcurrentPressesShareOnePointerSocketInOrder) {
    start_tv();
    const std::vector<std::string> names = {"UP", "DOWN", "LEFT", "RIGHT", "ENTER", "BACK", "HOME", "MENU"};
    std::vector<test::PageCall> presses;
    for (const auto& name : names) presses.push_back({"lg_button", press_args(name)});
    for (const auto& answer : test::concurrent_calls(*runtime_, presses))
        EXPECT_EQ(answer, CommandResult(json{{"ok", true}}));
    const auto seen = events(3 + names.size());
    ASSERT_EQ(seen.size(), 3 + names.size());
    EXPECT_EQ(seen[0], (json{{"connected", "/"}}));
    EXPECT_EQ(seen[1]["received"], kLgPointerSocketUri);
    EXPECT_EQ(seen[2], (json{{"pointer_connected", kPointerPath}}));
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(seen[3 + i]["received"], "type:button\nname:" + names[i] + "\n\n") << i;
}

// A set that never answers the request for the pointer socket: presses that
// come together share the one request and its failure. They all answer once
// its answer wait is over, not one wait after another, and the set is asked
// once.
TEST_F(LgButtonSession, PressesShareAFailedPointerSocketOpening) {
    start_tv({{"pointer_silent", true}});
    std::vector<test::PageCall> presses(10, test::PageCall{"lg_button", press_args("ENTER")});
    const auto start = std::chrono::steady_clock::now();
    const auto answers = test::concurrent_calls(*runtime_, presses);
    const auto took = std::chrono::steady_clock::now() - start;
    for (const auto& answer : answers) {
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ((*answer)["err"], "timeout") << *answer;
    }
    EXPECT_GE(took, kLgAnswerWait);
    EXPECT_LT(took, 3 * kLgAnswerWait);  // one wait after another would take ten
    // A request after them marks the end of what they sent.
    EXPECT_EQ(test::call(*runtime_, "lg_cmd", {{"host", kTv}, {"key", "KEY"}, {"uri", "ssap://after"}, {"payload", ""}}),
              CommandResult(json{{"data", {{"returnValue", true}}}, {"ok", true}}));
    int asked = 0;
    for (json event; (event = events(1).at(0)).value("received", "") != "ssap://after";)
        asked += event.value("received", "") == kLgPointerSocketUri;
    EXPECT_EQ(asked, 1);
}

class LgButtonLines : public LgButton {
protected:
    void start_cli() {
        const auto argv = test::kelv_cli_lines_command();
        cli_ = std::make_unique<test::Background>(argv, test::Background::Input::pipe);
    }
    std::string press(int id, std::string_view name) {
        cli_->write_line(json{{"id", id}, {"command", "lg_button"}, {"args", press_args(name)}}.dump());
        return cli_->read_line();
    }
    std::unique_ptr<test::Background> cli_;
};

TEST_F(LgButtonLines, FivePressesShareOneSessionAndOnePointerSocket) {
    start_tv();
    start_cli();
    const char* names[] = {"UP", "DOWN", "LEFT", "RIGHT", "ENTER"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(press(i, names[i]), json({{"id", i}, {"result", {{"ok", true}}}}).dump());
    cli_->close_input();
    EXPECT_EQ(cli_->wait(), 0);
    const auto seen = events(8);
    ASSERT_EQ(seen.size(), 8u);
    EXPECT_EQ(seen[0], (json{{"connected", "/"}}));
    EXPECT_EQ(seen[1]["received"], kLgPointerSocketUri);
    EXPECT_EQ(seen[2], (json{{"pointer_connected", kPointerPath}}));
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(seen[3 + i]["pointer"], kPointerPath);
        EXPECT_EQ(seen[3 + i]["received"], "type:button\nname:" + std::string(names[i]) + "\n\n");
    }
}

TEST_F(LgButtonLines, MovesAClickAndAButtonShareOnePointerSocketInCallOrder) {
    start_tv();
    start_cli();
    const json calls[] = {
        {{"command", "lg_pointer"}, {"args", {{"host", kTv}, {"key", "KEY"}, {"type", "move"}, {"dx", 12}, {"dy", -7}}}},
        {{"command", "lg_pointer"}, {"args", {{"host", kTv}, {"key", "KEY"}, {"type", "move"}, {"dx", -1000}, {"dy", 0}}}},
        {{"command", "lg_pointer"}, {"args", {{"host", kTv}, {"key", "KEY"}, {"type", "click"}}}},
        {{"command", "lg_button"}, {"args", press_args("BACK")}},
        {{"command", "lg_pointer"}, {"args", {{"host", kTv}, {"key", "KEY"}, {"type", "scroll"}, {"dx", 0}, {"dy", 240}}}},
    };
    // All written at once: --lines runs them together; the socket keeps their order.
    for (int i = 0; i < 5; ++i) {
        json call = calls[i];
        call["id"] = i;
        cli_->write_line(call.dump());
    }
    std::vector<std::string> answers;
    for (int i = 0; i < 5; ++i) answers.push_back(cli_->read_line());
    std::ranges::sort(answers);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(answers[i], json({{"id", i}, {"result", {{"ok", true}}}}).dump());
    cli_->close_input();
    EXPECT_EQ(cli_->wait(), 0);
    const auto seen = events(8);
    ASSERT_EQ(seen.size(), 8u);
    EXPECT_EQ(seen[2], (json{{"pointer_connected", kPointerPath}}));
    const char* frames[] = {"type:move\ndx:12\ndy:-7\ndown:0\n\n", "type:move\ndx:-1000\ndy:0\ndown:0\n\n",
                            "type:click\n\n", "type:button\nname:BACK\n\n", "type:scroll\ndx:0\ndy:240\n\n"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(seen[3 + i]["pointer"], kPointerPath);
        EXPECT_EQ(seen[3 + i]["received"], frames[i]) << i;
    }
}

TEST_F(LgButtonLines, APointerSocketTheSetDroppedIsOpenedAgainAndThePressArrives) {
    // Dropped a little after the frame: a drop that races the frame's own
    // write may fail that write (seen under wine), which is not this case.
    start_tv({{"drop_pointer_after", 1}, {"drop_pointer_delay", 0.3}});
    start_cli();
    EXPECT_EQ(press(1, "HOME"), R"({"id":1,"result":{"ok":true}})");
    const auto first = events(5);
    ASSERT_EQ(first.size(), 5u);
    EXPECT_EQ(first[3]["received"], "type:button\nname:HOME\n\n");
    EXPECT_EQ(first[4], (json{{"pointer_dropped", kPointerPath}}));
    // For the drop to reach the program: a send on a socket the set has
    // closed may still succeed locally, and the frame would be lost.
    std::this_thread::sleep_for(1s);

    EXPECT_EQ(press(2, "BACK"), R"({"id":2,"result":{"ok":true}})");
    cli_->close_input();
    EXPECT_EQ(cli_->wait(), 0);
    // The same session asks for a pointer socket again; the press arrives there.
    const std::string second_path = "/resources/2/netinput.pointer.sock";
    EXPECT_EQ(events(3), (std::vector<json>{
                             {{"received", kLgPointerSocketUri}, {"text", true}},
                             {{"pointer_connected", second_path}},
                             {{"pointer", second_path}, {"received", "type:button\nname:BACK\n\n"}, {"text", true}},
                         }));
}

// The set makes the first pointer socket fail at each step (the request for
// it on the session, the socket's WebSocket handshake, the open socket) in
// each way. Every press is answered, not before that step's limit when the
// set gives no answer; the program drops what failed, and the next press
// works on a pointer socket opened again.
struct PointerFault {
    std::string_view at, fault;
    std::chrono::seconds at_least{0};
    int presses = 1;  // a set that stops reading needs enough to fill the buffers
};

// The longest button name: the largest frame a press makes.
const std::string kLongestName(64, 'A');

class LgButtonPointerFaults : public LgButtonLines {
protected:
    void run(std::initializer_list<PointerFault> faults) {
        for (const auto& fault : faults) {
            SCOPED_TRACE(std::string(fault.fault) + " at " + std::string(fault.at));
            tv_.reset();
            start_tv({{"pointer_fault", {{"at", fault.at}, {"do", fault.fault}}}});
            test::DrainedOutput events(*tv_);
            start_cli();
            const auto started = std::chrono::steady_clock::now();
            for (int i = 0; i < fault.presses; ++i)
                cli_->write_line(json{{"id", i}, {"command", "lg_button"}, {"args", press_args(kLongestName)}}.dump());
            test::expect_answered(*cli_, fault.presses);
            if (HasFatalFailure()) return;
            const auto took = std::chrono::steady_clock::now() - started;
            EXPECT_GE(took, fault.at_least);
            EXPECT_LT(took, test::cli_slack(3 * kLgAnswerWait));  // hang guard
            // For what the set did to reach the program: a frame written to
            // a socket the set has just dropped may still leave without error.
            std::this_thread::sleep_for(1s);
            EXPECT_EQ(press(fault.presses, "HOME"), json({{"id", fault.presses}, {"result", {{"ok", true}}}}).dump());
            cli_->close_input();
            EXPECT_EQ(cli_->wait(), 0);
            EXPECT_TRUE(events.wait_for([](std::string_view line) { return line.contains("name:HOME"); }, 10s));
        }
    }
};

TEST_F(LgButtonPointerFaults, DropsAndGarbage) {
    run({{"answer", "drop"}, {"answer", "garbage"}, {"upgrade", "drop"}, {"upgrade", "garbage"}, {"frame", "drop"},
         {"frame", "garbage"}});
}

TEST_F(LgButtonPointerFaults, Silence) {
    // A pointer socket carries nothing back: its silence is the normal case.
    run({{"answer", "silent", kLgAnswerWait}, {"upgrade", "silent", kTvOpenLimit}});
}

TEST_F(LgButtonPointerFaults, StoppedReading) {
    test::use_small_tcp_buffers();
    // A session that stops reading answers no ping either: the press ends
    // when the session is dropped for it, before its own answer wait.
    run({{"answer", "stop_reading", kTvIdlePing + kTvPongWait}, {"upgrade", "stop_reading", kTvOpenLimit}});
    // Not under wine: a socket closed there while a send is blocked sometimes
    // leaves the next call unanswered (see docs/windows-checklist.md).
    if (!test::cli_under_wine()) run({{"frame", "stop_reading", kTvSendLimit, 2000}});
}

}  // namespace
}  // namespace kelv::lg_button_test
