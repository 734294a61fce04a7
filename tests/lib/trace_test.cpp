#include "lib/trace.hpp"

#include <gtest/gtest.h>

namespace kelv::trace_test {
namespace {

TEST(Trace, KeysAndTokensNeverShow) {
    trace_start([](std::string_view) {});  // this process only: masking needs the trace on
    trace_secret("CALLERKEY42");
    trace_secret("ab");  // too short to mask as text: the member rules still apply
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"({"type":"register","payload":{"client-key":"CALLERKEY42","manifest":{}}})",
         R"({"type":"register","payload":{"client-key":"***","manifest":{}}})"},
        {R"({"type":"registered","payload":{"client-key" : "handed-out-by-the-set"}})",
         R"({"type":"registered","payload":{"client-key" : "***"}})"},
        {R"({"data":{"token":"12345678","id":"x"},"event":"ms.channel.connect"})",
         R"({"data":{"token":"***","id":"x"},"event":"ms.channel.connect"})"},
        {R"({"token":"with \"quote\" inside","n":1})", R"({"token":"***","n":1})"},
        {R"({"token":"ab"})", R"({"token":"***"})"},
        {"websocket upgrade wss://192.168.1.20:8002/api/v2/channels/samsung.remote.control?name=S2Vsdg==&token=a%20b",
         "websocket upgrade wss://192.168.1.20:8002/api/v2/channels/samsung.remote.control?name=S2Vsdg==&token=***"},
        {"/x?token=T1&y=2 and mytoken=stays", "/x?token=***&y=2 and mytoken=stays"},
        {"the key CALLERKEY42 twice: CALLERKEY42", "the key *** twice: ***"},
        {"abc tab lab", "abc tab lab"},
        {R"({"token":5})", R"({"token":5})"},
    };
    for (const auto& [text, shown] : cases) EXPECT_EQ(trace_masked(text), shown) << text;
}

TEST(Trace, MessagesAreCutAtACharacterBoundary) {
    EXPECT_EQ(trace_cut("abc", 300), "abc");
    EXPECT_EQ(trace_cut("abcdef", 3), "abc");
    EXPECT_EQ(trace_cut("яблоко", 2), "яб");  // two characters, four bytes
    EXPECT_EQ(trace_cut(std::string(301, 'x'), kTraceMessageMax), std::string(300, 'x'));
}

}  // namespace
}  // namespace kelv::trace_test
