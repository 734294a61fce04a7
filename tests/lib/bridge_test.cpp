/*
 * Follows a bridge call from the scripts to the answer, then looks at the packaged start page. The
 * relay script is stamped with a key, and a call is accepted only when it comes with that key and
 * is well formed. It is then split into id, command name and arguments, and the answer carries the
 * id back with either a value or an error text.
 */
#include "lib/bridge.hpp"

#include <gtest/gtest.h>

#include "lib/start_page.hpp"
#include "lib/text.hpp"

namespace kelv {
namespace {

using nlohmann::json;

TEST(BridgeScripts, AreStampedWithVersionAndHost) {
    // The code is the patch number alone, so 2.3.14-beta gives 14.
    const std::string page = bridge_page_script({2, 3, 14, "beta", ""});
    EXPECT_NE(page.find("var VER = \"2.3.14-beta\";"), std::string::npos);
    EXPECT_NE(page.find("var CODE = 14;"), std::string::npos);
    EXPECT_NE(page.find("location.hostname !== " + json_text(std::string(service_host()))), std::string::npos);
    // A placeholder still present would mean that the script's text and the stamping no longer
    // agree on its name.
    EXPECT_EQ(page.find("__VER__"), std::string::npos);
    EXPECT_EQ(page.find("__CODE__"), std::string::npos);
    EXPECT_EQ(page.find("__HOST__"), std::string::npos);
    EXPECT_EQ(page.find("webkit"), std::string::npos);  // the page side never touches native code

    const std::string relay = bridge_relay_script("0123abcd");
    EXPECT_NE(relay.find("var KEY = \"0123abcd\";"), std::string::npos);
    EXPECT_EQ(relay.find("__KEY__"), std::string::npos);
}

TEST(BridgeKey, IsFreshEachTime) {
    // Both keys are made in one process, so a key computed once and kept would fail here.
    const std::string a = bridge_key(), b = bridge_key();
    EXPECT_EQ(a.size(), 32u);
    EXPECT_NE(a, b);
}

TEST(BridgeCall, OnlyTheRelaysWellFormedCalls) {
    const auto call = bridge_call_from("k", "k", R"({"id":7,"cmd":"net_print","args":{"host":"x"}})");
    ASSERT_TRUE(call.has_value());
    EXPECT_EQ(call->id, json(7));
    EXPECT_EQ(call->name, "net_print");
    // The inner parentheses keep the preprocessor from splitting the macro's arguments at the
    // comma inside the braces.
    EXPECT_EQ(call->args, (json{{"host", "x"}}));

    const auto bare = bridge_call_from("k", "k", R"({"id":1,"cmd":"lg_find"})");
    ASSERT_TRUE(bare.has_value());
    EXPECT_TRUE(bare->args.is_null());  // no arguments object

    // Each entry spoils one thing in a call that would otherwise pass: the key, the id's presence
    // or type, the command's type, or the outer shape. An id must be a number, so "1" in quotes is
    // refused.
    for (const auto& [key, text] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
             {"wrong", R"({"id":1,"cmd":"lg_find"})"},
             {"", R"({"id":1,"cmd":"lg_find"})"},
             {"k", R"({"cmd":"lg_find"})"},
             {"k", R"({"id":"1","cmd":"lg_find"})"},
             {"k", R"({"id":1,"cmd":5})"},
             {"k", R"([1,"lg_find"])"},
             {"k", "not json"},
         }) {
        EXPECT_FALSE(bridge_call_from("k", key, text).has_value()) << key << " " << text;
    }
    // Equal keys are not enough: an empty expected key matches nothing, not even an empty one, so
    // a key that was never set lets no call in.
    EXPECT_FALSE(bridge_call_from("", "", R"({"id":1,"cmd":"lg_find"})").has_value());
}

TEST(BridgeAnswer, CarriesTheValueOrTheErrorText) {
    // Members come out sorted by name, which is why "key" precedes "ok" here although it was added
    // second.
    EXPECT_EQ(bridge_answer(3, json{{"ok", true}, {"key", "abc"}}), R"({"id":3,"ok":true,"value":{"key":"abc","ok":true}})");
    EXPECT_EQ(bridge_answer(4, nullptr), R"({"id":4,"ok":true,"value":null})");
    EXPECT_EQ(bridge_answer(5, std::unexpected(std::string("некорректный адрес принтера"))),
              R"({"error":"некорректный адрес принтера","id":5,"ok":false})");
}

TEST(StartPage, IsPackagedCompressedWithTheServiceAddresses) {
    const auto html = start_page_html();
    ASSERT_TRUE(html.has_value());
    EXPECT_LT(start_page_packaged_size(), html->size());
    // A development port other than zero switches the page to plain http with that port; zero
    // means https and no port.
    const std::string origin = service_dev_port() ? "http://" + std::string(service_host()) + ":" +
                                                        std::to_string(service_dev_port())
                                                  : "https://" + std::string(service_host());
    // The quotes are part of the search, so the address has to be the whole string literal and not
    // the start of a longer one.
    EXPECT_NE(html->find("\"" + origin + "/?win=1\""), std::string::npos);
    EXPECT_NE(html->find("\"" + origin + "/api/health\""), std::string::npos);
    for (const char* text : {"Подключаемся к серверу…", "Нет связи с сервером. Проверьте интернет.", "Повторить",
                             "kbw_ok", "6000", "4000", "no-cors", "no-store", "location.replace"})
        EXPECT_NE(html->find(text), std::string::npos) << text;
}

}  // namespace
}  // namespace kelv
