/*
 * Checks pairing with an LG set: first the registration payload as plain JSON, then the lg_pair
 * command against a scripted WebSocket peer. In a script, recv waits for one message and send
 * gives a fixed answer, so the steps have to follow the exchange: greeting, system information,
 * registration. The fixture starts the peer, runs kelv-cli and reads back what the peer received.
 * The last test calls the command inside one Runtime instead, because it depends on what the
 * process remembers.
 */
#include "lg/lg_session.hpp"

#include <chrono>

#include <gtest/gtest.h>

#include "lib/config.hpp"
#include "shell/commands.hpp"
#include "support/lan_network.hpp"
#include "support/netns.hpp"
#include "support/page_calls.hpp"

namespace kelv::lg_session_test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

TEST(LgRegistrationPayload, SignedAndUnsignedForms) {
    // The counts and the non-ASCII names pin the fixed manifest, so a lost entry or a changed
    // character fails here.
    const json signed_form = lg_registration_payload("", false);
    EXPECT_EQ(signed_form["client-key"], "");
    EXPECT_EQ(signed_form["pairingType"], "PROMPT");
    EXPECT_EQ(signed_form["forcePairing"], false);
    EXPECT_EQ(signed_form["manifest"]["permissions"].size(), 27u);
    EXPECT_EQ(signed_form["manifest"]["signed"]["permissions"].size(), 16u);
    EXPECT_EQ(signed_form["manifest"]["signed"]["localizedAppNames"]["ko-KR"], "리모컨 앱");
    EXPECT_EQ(signed_form["manifest"]["signed"]["localizedAppNames"]["zxx-XX"], "ЛГ Rэмotэ AПП");
    const std::string signature = signed_form["manifest"]["signatures"][0]["signature"];
    EXPECT_EQ(signature.size(), 445u);
    EXPECT_EQ(signature.find('.'), 100u);

    // true asks for the form without the signed block: both signed members are gone, and the 37
    // permissions stand in one sorted list.
    const json unsigned_form = lg_registration_payload("KEY", true);
    EXPECT_EQ(unsigned_form["client-key"], "KEY");
    EXPECT_FALSE(unsigned_form["manifest"].contains("signatures"));
    EXPECT_FALSE(unsigned_form["manifest"].contains("signed"));
    const auto permissions = unsigned_form["manifest"]["permissions"].get<std::vector<std::string>>();
    EXPECT_EQ(permissions.size(), 37u);
    EXPECT_TRUE(std::ranges::is_sorted(permissions));
    EXPECT_EQ(unsigned_form["manifest"]["appVersion"], "1.1");
}

constexpr std::string_view kTv = "192.168.77.20";
const json kHelloAnswer = {{"type", "hello"}, {"id", "hello"}, {"payload", {{"protocolVersion", 1}}}};
const json kSysInfoAnswer = {{"type", "response"}, {"id", "get_sys_info"}, {"payload", {{"modelName", "OLED55"}}}};
// This first answer to the registration is not the result, which comes later under the same id, so
// the pairing has to go on waiting after it.
const json kPrompt = {{"type", "response"}, {"id", "register_0"}, {"payload", {{"pairingType", "PROMPT"}}}};

// The message travels as text inside the step, so a test can also write a send step whose text is
// not accepted as JSON.
json send(const json& message) { return {{"send", message.dump()}}; }
json recv() { return {{"recv", true}}; }

// The usual start: greeting, system information, the registration arrives.
json opening() { return json::array({recv(), send(kHelloAnswer), recv(), send(kSysInfoAnswer), recv()}); }

// The opening ends with the recv for the registration, so the steps passed in start with the set's
// answer to it.
json script(json steps) {
    json all = opening();
    for (auto& step : steps) all.push_back(std::move(step));
    return all;
}

class LgPair : public test::LanNetworkTest {
protected:
    void SetUp() override {
        LanNetworkTest::SetUp();
        // The address exists even when no peer is started, so a connection to it is refused at
        // once and doesn't time out.
        test::add_host(kTv);
    }
    // The new peer is started before the assignment lets go of the old one, so a test that starts
    // a second peer on the same port resets tv_ first.
    void start_tv(const json& steps, bool secure = true) { tv_ = start_ws_peer(kTv, secure ? 3001 : 3000, steps, secure); }
    // Messages the set received, in order.
    std::vector<json> received() {
        std::vector<json> messages;
        // Stops at an empty line or at the expected count; without the count it would go on
        // waiting for output from a peer that has nothing more to tell. Lines about other events
        // are passed over.
        for (std::string line; !(line = tv_->read_line()).empty();) {
            const json event = json::parse(line);
            if (event.contains("received")) messages.push_back(json::parse(event["received"].get<std::string>()));
            if (messages.size() == expected_messages_) break;
        }
        return messages;
    }
    CliResult pair(std::string host = std::string(kTv)) {
        return kelv_cli({"lg_pair", json{{"host", host}}.dump()});
    }

    std::size_t expected_messages_ = 3;
    std::unique_ptr<test::Background> tv_;
};

TEST_F(LgPair, ViewerAcceptsAfterThePrompt) {
    // The response with the id other arrives between the prompt and the result and must not end
    // the wait. The blanks around the host passed below must not matter either.
    start_tv(script(json::array({send(kPrompt), send({{"type", "response"}, {"id", "other"}}), {{"sleep", 0.3}},
                                 send({{"type", "registered"}, {"id", "register_0"}, {"payload", {{"client-key", "NEWKEY"}}}})})));
    const auto result = pair(" 192.168.77.20 ");
    EXPECT_EQ(result.process.out, "{\"key\":\"NEWKEY\",\"ok\":true}\n") << result.process.err;

    const auto messages = received();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].dump(), R"({"id":"hello","payload":{},"type":"hello"})");
    EXPECT_EQ(messages[1].dump(), R"({"id":"get_sys_info","payload":{},"type":"request","uri":"ssap://system/getSystemInfo"})");
    EXPECT_EQ(messages[2]["id"], "register_0");
    EXPECT_EQ(messages[2]["type"], "register");
    EXPECT_EQ(messages[2]["payload"], lg_registration_payload("", false));
}

TEST_F(LgPair, AnswersAsErrorObjects) {
    struct Case {
        json steps;
        std::string_view answer;
    };
    // A refusal by the viewer and a registration without a client-key both count as denied. An
    // orderly close and a cut connection both give connect and differ in the detail.
    const Case cases[] = {
        {json::array({send(kPrompt), send({{"type", "error"}, {"id", "register_0"}, {"error", "403 User denied access"}})}),
         R"({"detail":"403 User denied access","err":"denied","ok":false})"},
        {json::array({send({{"type", "registered"}, {"id", "register_0"}, {"payload", json::object()}})}),
         R"({"detail":"empty client-key","err":"denied","ok":false})"},
        {json::array({send(kPrompt), {{"close", true}}}), R"({"detail":"телевизор закрыл связь","err":"connect","ok":false})"},
        {json::array({send(kPrompt), {{"drop", true}}}),
         R"({"detail":"связь с телевизором прервана","err":"connect","ok":false})"},
    };
    for (const auto& c : cases) {
        start_tv(script(c.steps));
        const auto result = pair();
        EXPECT_EQ(result.process.out, std::string(c.answer) + "\n") << c.steps;
        tv_.reset();
    }
}

TEST_F(LgPair, AGreetingOfAnotherKind) {
    // A greeting that parses but isn't a hello ends the pairing, and the detail quotes the whole
    // message. One that can't be parsed is skipped instead, as AGreetingNestedTooDeepIsSkipped
    // shows.
    start_tv(json::array({recv(), send({{"type", "error"}, {"error", "busy"}})}));
    EXPECT_EQ(pair().process.out,
              R"({"detail":"hello: {\"error\":\"busy\",\"type\":\"error\"}","err":"connect","ok":false})"
              "\n");
}

// The system-information answer is optional: a set that stays silent there,
// or answers only later, still pairs over the same connection.
TEST_F(LgPair, NoAnswerToTheSystemInformationRequest) {
    const json registered = send({{"type", "registered"}, {"id", "register_0"}, {"payload", {{"client-key", "LATE"}}}});
    for (const json& late_answer : {json::array(), json::array({send(kSysInfoAnswer)})}) {
        // Two recv steps follow each other: the second is for the registration, which has to come
        // without an answer to the first. In the second round that answer arrives after the
        // registration and is passed over.
        json steps = json::array({recv(), send(kHelloAnswer), recv(), recv()});
        for (const auto& step : late_answer) steps.push_back(step);
        steps.push_back(registered);
        start_tv(steps);
        const auto result = pair();
        EXPECT_EQ(result.process.out, "{\"key\":\"LATE\",\"ok\":true}\n") << result.process.err;
        EXPECT_GE(result.took, kLgSystemInfoLimit);
        const auto messages = received();
        ASSERT_EQ(messages.size(), 3u);
        EXPECT_EQ(messages[2]["type"], "register");
        tv_.reset();
    }
}

// Any device on the network can send this; it is not JSON to us.
TEST_F(LgPair, AGreetingNestedTooDeepIsSkipped) {
    const std::string deep = std::string(300000, '[') + std::string(300000, ']');
    // The deep text comes once while the result is awaited and once ahead of the greeting; both
    // times the next good message still counts.
    start_tv(script(json::array({send(kPrompt), {{"send", deep}},
                                 send({{"type", "registered"}, {"id", "register_0"}, {"payload", {{"client-key", "K"}}}})})));
    EXPECT_EQ(pair().process.out, "{\"key\":\"K\",\"ok\":true}\n");
    tv_.reset();
    start_tv(json::array({recv(), {{"send", deep}}, send(kHelloAnswer), recv(), send(kSysInfoAnswer), recv(),
                          send({{"type", "registered"}, {"id", "register_0"}, {"payload", {{"client-key", "K2"}}}})}));
    EXPECT_EQ(pair().process.out, "{\"key\":\"K2\",\"ok\":true}\n");
}

TEST_F(LgPair, PlainPortAfterTheSecureOneFails) {
    // Nothing listens on 3001, so the secure attempt is refused and the same exchange runs on
    // 3000.
    start_tv(script(json::array({send({{"type", "registered"}, {"id", "register_0"}, {"payload", {{"client-key", "K3000"}}}})})),
             false);
    EXPECT_EQ(pair().process.out, "{\"key\":\"K3000\",\"ok\":true}\n");
}

TEST_F(LgPair, BothPortsClosedOrSilent) {
    const auto closed = pair();
    EXPECT_EQ(closed.process.out,
              R"({"detail":"wss: Connection refused; ws: Connection refused","err":"connect","ok":false})"
              "\n");
    test::make_silent("192.168.77.30");
    const auto silent = pair("192.168.77.30");
    EXPECT_EQ(silent.process.out, R"({"detail":"wss: timeout; ws: timeout","err":"connect","ok":false})"
                                  "\n");
    EXPECT_GE(silent.took, 10s);  // both ports were given their whole limit
    EXPECT_LT(silent.took, 2 * 10s + test::cli_slack(5s));
}

TEST_F(LgPair, BadHostsSendNothing) {
    for (const auto& [host, text] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
             {"tv.local", "некорректный адрес телевизора"}, {"8.8.8.8", "адрес телевизора должен быть из локальной сети"}}) {
        // A bad host ends with a plain line on stderr and exit code 1, where a failed pairing
        // prints an object with ok false on stdout.
        const auto result = pair(std::string(host));
        EXPECT_EQ(result.process.exit_code, 1);
        EXPECT_EQ(result.process.err, std::string(text) + "\n");
    }
}

TEST_F(LgPair, SetsThatRefuseTheSignedManifestAreRememberedAsUnsigned) {
    const json refuse = send({{"type", "error"}, {"id", "register_0"}, {"error", "500 Application error"}});
    const json accept = send({{"type", "registered"}, {"id", "register_0"}, {"payload", {{"client-key", "UKEY"}}}});
    // The recv after the refusal waits on the same connection, so the unsigned try has to follow
    // without reconnecting.
    start_tv(script(json::array({refuse, recv(), accept})));
    expected_messages_ = 4;
    // Each kelv-cli run is a new process and would forget the refusal, so both calls share this
    // Runtime.
    Runtime runtime;
    const auto pair_in_process = [&] { return test::call(runtime, "lg_pair", json{{"host", " 192.168.77.20"}}); };
    EXPECT_EQ(*pair_in_process(), (json{{"key", "UKEY"}, {"ok", true}}));
    const auto first = received();
    ASSERT_EQ(first.size(), 4u);
    EXPECT_TRUE(first[2]["payload"]["manifest"].contains("signatures"));
    EXPECT_EQ(first[3]["payload"], lg_registration_payload("", true));

    // The next pairing with the same host text starts unsigned, and only once.
    tv_.reset();
    start_tv(script(json::array({accept})));
    expected_messages_ = 3;
    EXPECT_EQ(*pair_in_process(), (json{{"key", "UKEY"}, {"ok", true}}));
    const auto second = received();
    ASSERT_EQ(second.size(), 3u);
    // The third message is already unsigned, with no signed try before it. Its key is empty again:
    // the one from the first pairing isn't sent.
    EXPECT_EQ(second[2]["payload"], lg_registration_payload("", true));
}

}  // namespace
}  // namespace kelv::lg_session_test
