/*
 * Checks the text that passes between a page and the native side, without running a web view. The
 * two scripts are searched as strings for the stamped version, origin and key. The native
 * functions are then fed what a view would hand over: a message is parsed into a call, its sender
 * is compared with the committed document, and the result goes to the access rule. Answers are
 * compared byte for byte, and the packaged start page is searched for the addresses and texts it
 * must carry.
 */
#include "shell/bridge.hpp"

#include <gtest/gtest.h>

#include "lib/text.hpp"
#include "shell/access.hpp"
#include "shell/start_page.hpp"

namespace kelv::bridge_test {
namespace {

using nlohmann::json;

TEST(BridgeScripts, AreStampedWithVersionAndHost) {
    // The first three numbers and the tag join to 2.3.14-beta, while CODE takes the third number
    // alone.
    const std::string page = bridge_page_script({2, 3, 14, "beta", ""});
    EXPECT_NE(page.find("var VER = \"2.3.14-beta\";"), std::string::npos);
    EXPECT_NE(page.find("var CODE = 14;"), std::string::npos);
    // The whole origin, not the host name: the service's host on another
    // scheme or port gets no bridge.
    EXPECT_NE(page.find("location.protocol + \"//\" + location.host !== " + json_text(service_origin())),
              std::string::npos);
    EXPECT_EQ(page.find("location.hostname"), std::string::npos);
    // The searches for leftover markers catch one that the stamping missed, which would otherwise
    // reach the page as a plain word.
    EXPECT_EQ(page.find("__VER__"), std::string::npos);
    EXPECT_EQ(page.find("__CODE__"), std::string::npos);
    EXPECT_EQ(page.find("__ORIGIN__"), std::string::npos);
    EXPECT_EQ(page.find("webkit"), std::string::npos);  // the page side never touches native code

    const std::string relay = bridge_relay_script("0123abcd");
    // The relay is given the key as an argument, while the page script's function takes none.
    EXPECT_NE(relay.find("var KEY = \"0123abcd\";"), std::string::npos);
    EXPECT_NE(relay.find("if (ORIGIN !== " + json_text(service_origin()) + ") return;"), std::string::npos);
    EXPECT_EQ(relay.find("__KEY__"), std::string::npos);
    EXPECT_EQ(relay.find("__ORIGIN__"), std::string::npos);
}

TEST(BridgeKey, IsFreshEachTime) {
    // Both keys come from one process, so a key made once and then reused would fail here.
    const std::string a = bridge_key(), b = bridge_key();
    EXPECT_EQ(a.size(), 32u);
    EXPECT_NE(a, b);
}

TEST(BridgeCall, OnlyTheRelaysWellFormedCalls) {
    // The arguments are the expected key, the key that came with the message, the sender's origin
    // and the message text.
    const auto call = bridge_call_from("k", "k", "https://s", R"({"id":7,"cmd":"net_print","args":{"host":"x"}})");
    ASSERT_TRUE(call.has_value());
    // The id is kept as a JSON value, so that the answer can carry it back unchanged.
    EXPECT_EQ(call->id, json(7));
    EXPECT_EQ(call->name, "net_print");
    EXPECT_EQ(call->args, (json{{"host", "x"}}));
    EXPECT_EQ(call->sender_origin, "https://s");

    const auto bare = bridge_call_from("k", "k", "https://s", R"({"id":1,"cmd":"lg_find"})");
    ASSERT_TRUE(bare.has_value());
    EXPECT_TRUE(bare->args.is_null());  // no arguments object

    // Each row spoils one thing: the first two the key, the others the message. A call must be a
    // JSON object with a numeric id and a text command.
    for (const auto& [key, text] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
             {"wrong", R"({"id":1,"cmd":"lg_find"})"},
             {"", R"({"id":1,"cmd":"lg_find"})"},
             {"k", R"({"cmd":"lg_find"})"},
             {"k", R"({"id":"1","cmd":"lg_find"})"},
             {"k", R"({"id":1,"cmd":5})"},
             {"k", R"([1,"lg_find"])"},
             {"k", "not json"},
         }) {
        EXPECT_FALSE(bridge_call_from("k", key, "https://s", text).has_value()) << key << " " << text;
    }
    EXPECT_FALSE(bridge_call_from("", "", "https://s", R"({"id":1,"cmd":"lg_find"})").has_value());
}

TEST(BridgeCall, ArgumentsNestedTooDeepAreNotACall) {
    const auto nested = [](std::size_t depth) {
        // The call object and its "args" object already take two levels, so the deepest array sits
        // at depth + 2. With kJsonMaxDepth - 2 brackets the text reaches the limit exactly and
        // passes; one more is refused. The 300000 case must end in the same plain refusal.
        return R"({"id":1,"cmd":"net_print","args":{"host":)" + std::string(depth, '[') + std::string(depth, ']') + "}}";
    };
    EXPECT_TRUE(bridge_call_from("k", "k", "https://s", nested(kJsonMaxDepth - 2)).has_value());
    EXPECT_FALSE(bridge_call_from("k", "k", "https://s", nested(kJsonMaxDepth - 1)).has_value());
    EXPECT_FALSE(bridge_call_from("k", "k", "https://s", nested(300000)).has_value());
}

TEST(BridgeCall, TheSendingDocumentMustBeTheCommittedOne) {
    const auto from = [](std::string_view origin) {
        // The result is dereferenced unchecked, which holds because the key and the message here
        // are well formed.
        return *bridge_call_from("k", "k", origin, R"({"id":1,"cmd":"autostart_set","args":{"on":true}})");
    };
    const std::string service = service_origin();
    // The origin comes back when the sender and the committed document agree; otherwise the call
    // is left with no page that the access rule would accept.
    EXPECT_EQ(bridge_sender_page(from(service), service), service);
    EXPECT_EQ(bridge_sender_page(from("kelv://app"), "kelv://app"), "kelv://app");
    // The view has committed the next document while the old one still runs.
    EXPECT_EQ(bridge_sender_page(from(service), "kelv://app"), "");
    EXPECT_EQ(bridge_sender_page(from("kelv://app"), service), "");
    EXPECT_EQ(bridge_sender_page(from(service), ""), "");
    EXPECT_EQ(bridge_sender_page(from(""), ""), "");
    // Whatever the two agree on, the access rule still decides.
    const std::string other = "http://" + std::string(service_host()) + ":9999";
    EXPECT_EQ(bridge_sender_page(from(other), other), other);
    // Agreement names the page but grants nothing: the right host on port 9999 is still refused,
    // while the same command from the service's own origin passes.
    EXPECT_FALSE(access_check("autostart_set", "main", bridge_sender_page(from(other), other)).has_value());
    EXPECT_TRUE(access_check("autostart_set", "main", bridge_sender_page(from(service), service)).has_value());
}

TEST(BridgeAnswer, CarriesTheValueOrTheErrorText) {
    // The JSON library keeps object members sorted by name, so "key" precedes "ok" although it was
    // added second, and "error" precedes "id" in a failure.
    EXPECT_EQ(bridge_answer(3, json{{"ok", true}, {"key", "abc"}}), R"({"id":3,"ok":true,"value":{"key":"abc","ok":true}})");
    // A null value is still a success: "ok" tells the two outcomes apart, not the value.
    EXPECT_EQ(bridge_answer(4, nullptr), R"({"id":4,"ok":true,"value":null})");
    EXPECT_EQ(bridge_answer(5, std::unexpected(std::string("некорректный адрес принтера"))),
              R"({"error":"некорректный адрес принтера","id":5,"ok":false})");
}

TEST(StartPage, IsPackagedCompressedWithTheServiceAddresses) {
    const auto html = start_page_html();
    ASSERT_TRUE(html.has_value());
    // The packaged size being below the unpacked size is what shows the compression.
    EXPECT_LT(start_page_packaged_size(), html->size());
    // Builds the expected origin separately: a nonzero development port gives http with that port,
    // zero gives https with none.
    const std::string origin = service_dev_port() ? "http://" + std::string(service_host()) + ":" +
                                                        std::to_string(service_dev_port())
                                                  : "https://" + std::string(service_host());
    EXPECT_NE(html->find("\"" + origin + "/?win=1\""), std::string::npos);
    EXPECT_NE(html->find("\"" + origin + "/api/health\""), std::string::npos);
    // Only the presence of these strings is checked, not what the page does with them, so
    // rewording a message in the page means changing it here too.
    for (const char* text : {"Подключаемся к серверу…", "Нет связи с сервером. Проверьте интернет.", "Повторить",
                             "kbw_ok", "6000", "4000", "no-cors", "no-store", "location.replace"})
        EXPECT_NE(html->find(text), std::string::npos) << text;
}

}  // namespace
}  // namespace kelv::bridge_test
