#include "lib/trace.hpp"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

namespace kelv::trace_test {
namespace {

TEST(Trace, KeysAndTokensNeverShow) {
    trace_start([](std::string_view) {});  // this process only: masking needs the trace on
    trace_secret("CALLERKEY42");
    trace_secret("ab");  // too short to mask as text: the member rules still apply
    const std::pair<std::string_view, std::string_view> cases[] = {
        // JSON: masked on its values, written anew.
        {R"({"type":"register","payload":{"client-key":"CALLERKEY42","manifest":{}}})",
         R"({"payload":{"client-key":"***","manifest":{}},"type":"register"})"},
        {R"({"type":"registered","payload":{"client-key" : "handed-out-by-the-set"}})",
         R"({"payload":{"client-key":"***"},"type":"registered"})"},
        {R"({"data":{"token":"12345678","id":"x"},"event":"ms.channel.connect"})",
         R"({"data":{"id":"x","token":"***"},"event":"ms.channel.connect"})"},
        {R"({"token":"with \"quote\" inside","n":1})", R"({"n":1,"token":"***"})"},
        {R"({"token":"ab"})", R"({"token":"***"})"},
        {R"({"token":5})", R"({"token":5})"},
        // Escapes hide neither a member's name nor a secret.
        {R"({"client-k\u0065y":"S1"})", R"({"client-key":"***"})"},
        {R"({"to\u006ben":"S2"})", R"({"token":"***"})"},
        {R"({"uri":"ssap://x","payload":{"key":"\u0043ALLERKEY42"}})", R"({"payload":{"key":"***"},"uri":"ssap://x"})"},
        {R"({"path":"a\/CALLERKEY42\/b"})", R"({"path":"a/***/b"})"},
        {R"({"url":"http://x/?k=CALLER%4bEY42"})", R"({"url":"***"})"},
        {R"(["CALLERKEY42", {"CALLERKEY42": 1}])", R"(["***",{"***":1}])"},
        // Lines and text that is not JSON.
        {"websocket upgrade wss://192.168.1.20:8002/api/v2/channels/samsung.remote.control?name=S2Vsdg==&token=a%20b",
         "websocket upgrade wss://192.168.1.20:8002/api/v2/channels/samsung.remote.control?name=S2Vsdg==&token=***"},
        {"/x?token=T1&y=2 and mytoken=stays", "/x?token=***&y=2 and mytoken=stays"},
        {"the key CALLERKEY42 twice: CALLERKEY42", "the key *** twice: ***"},
        {"connect ws://192.168.1.20:3000/?key=%43ALLERKEY42", "***"},
        {"abc tab lab", "abc tab lab"},
        {R"({"token": "cut short)", R"({"token": "***)"},
    };
    for (const auto& [text, shown] : cases) EXPECT_EQ(trace_masked(text), shown) << text;
}

// A key or token a set hands out is masked wherever it shows from then on,
// in other forms too.
TEST(Trace, WhatASetHandsOutIsASecretFromThenOn) {
    trace_start([](std::string_view) {});
    EXPECT_EQ(trace_masked(R"({"type":"registered","payload":{"client-key":"NEWKEY-77"}})"),
              R"({"payload":{"client-key":"***"},"type":"registered"})");
    EXPECT_EQ(trace_masked(R"({"data":{"token":"TOKEN-99"},"event":"ms.channel.connect"})"),
              R"({"data":{"token":"***"},"event":"ms.channel.connect"})");
    EXPECT_EQ(trace_masked("open wss://192.168.1.20:3001/?k=NEWKEY-77"), "open wss://192.168.1.20:3001/?k=***");
    EXPECT_EQ(trace_masked(R"({"payload":{"key":"TOKEN\u002d99"}})"), R"({"payload":{"key":"***"}})");
}

// Masking is linear: a set that answers with a flood of secret members
// costs the trace its length, not its length squared (which, at this
// size, would not end within the test's time).
TEST(Trace, ManySecretMembersCostTheirLength) {
    trace_start([](std::string_view) {});
    std::string flood = "[";
    for (int i = 0; i < 200'000; ++i) flood += R"("token":"x",)";
    const auto start = std::chrono::steady_clock::now();
    const std::string shown = trace_masked(flood);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));  // only a hang breaks this
    EXPECT_EQ(shown.find("\"x\""), std::string::npos);
}

TEST(Trace, MessagesAreCutAtACharacterBoundary) {
    EXPECT_EQ(trace_cut("abc", 300), "abc");
    EXPECT_EQ(trace_cut("abcdef", 3), "abc");
    EXPECT_EQ(trace_cut("яблоко", 2), "яб");  // two characters, four bytes
    EXPECT_EQ(trace_cut(std::string(301, 'x'), kTraceMessageMax), std::string(300, 'x'));
}

}  // namespace
}  // namespace kelv::trace_test
