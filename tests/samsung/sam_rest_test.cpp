/*
 * Checks the HTTP exchange with a television's REST port at three levels: the exact request text,
 * the reading of raw answer bytes, and the whole coroutine run against scripted peers on a test
 * network. The first two are plain string comparisons and need no network. The network test starts
 * its peers, runs one exchange at a time to its end, and compares the result and, for the silent
 * peer, the time taken. It finishes by reading the peers' log to see what was really sent.
 */
#include "samsung/sam_rest.hpp"

#include <chrono>
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "support/base64_encode.hpp"
#include "support/lan_network.hpp"
#include "support/netns.hpp"

namespace kelv::sam_rest_test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The comparison covers the whole text, so header order, the blank line at the end and the pairing
// of HTTP/1.0 with "Connection: close" are all fixed here.
TEST(SamRestRequest, GetAloneHasNoContentLength) {
    const Ipv4 tv{{192, 168, 1, 20}};
    EXPECT_EQ(sam_rest_request(tv, "GET", "/api/v2/applications/111299001912"),
              "GET /api/v2/applications/111299001912 HTTP/1.0\r\nHost: 192.168.1.20:8001\r\n"
              "Accept: application/json\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(sam_rest_request(tv, "DELETE", "/api/v2/applications/x"),
              "DELETE /api/v2/applications/x HTTP/1.0\r\nHost: 192.168.1.20:8001\r\n"
              "Accept: application/json\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    // The method is matched with case: "get" is not "GET", so it gets the zero length like DELETE
    // does.
    EXPECT_NE(sam_rest_request(tv, "get", "/").find("Content-Length: 0\r\n"), std::string::npos);
}

TEST(SamParseAnswer, StatusFromTheSecondPieceBodyAfterTheBlankLine) {
    struct Case {
        std::string_view answer;
        std::optional<std::uint16_t> status;  // nothing: "некорректный ответ телевизора"
        // Rows that expect a failure leave this out, because the loop moves on before it compares
        // bodies.
        std::string_view body = {};
    };
    // A leading plus is accepted and a minus is not; 70000 is above 65535, the largest value a
    // 16-bit status holds. A missing blank line gives an empty body, not an error. With two blank
    // lines the first one splits, so the second stays inside the body. The protocol name is
    // matched with case.
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\n\r\n{}", 200, "{}"},
        {"HTTP/1.1 500 Internal\r\nX: y\r\n\r\n{\"a\":1}", 500, "{\"a\":1}"},
        {"HTTP/1.1 +200 OK\r\n\r\n", 200, ""},
        {"HTTP/1.0 204", 204, ""},
        {"HTTP/1.1 200 OK\r\nno blank line", 200, ""},
        {"HTTP/1.1 200 OK\r\n\r\nfirst\r\n\r\nsecond", 200, "first\r\n\r\nsecond"},
        {"HTTP/1.1 404\r\nContent-Type: x\r\n\r\n", std::nullopt},  // the piece runs into the header name
        {"HTTP/1.1  200 OK\r\n\r\n", std::nullopt},                 // two spaces: an empty piece
        {"HTTP/1.1 70000 OK\r\n\r\n", std::nullopt},
        {"HTTP/1.1 -200 OK\r\n\r\n", std::nullopt},
        {"HTTP/1.1 2x0 OK\r\n\r\n", std::nullopt},
        {"HTTP/1.1\r\n\r\n", std::nullopt},
        {"http/1.1 200 OK\r\n\r\n", std::nullopt},
        {"SSH-2.0-OpenSSH\r\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto answer = sam_parse_answer(c.answer);
        if (!c.status) {
            // ASSERT stops the test here, since reading error() from a result that holds a value
            // is undefined.
            ASSERT_FALSE(answer.has_value()) << c.answer;
            EXPECT_EQ(answer.error().code, TvErrorCode::connect);
            EXPECT_EQ(answer.error().detail, "некорректный ответ телевизора");
            continue;
        }
        ASSERT_TRUE(answer.has_value()) << c.answer;
        EXPECT_EQ(answer->status, *c.status) << c.answer;
        EXPECT_EQ(answer->body, c.body) << c.answer;
    }
    // A byte that is not UTF-8 is replaced by U+FFFD, so the single byte FF becomes the three
    // bytes EF BF BD and the rest of the body is kept.
    EXPECT_EQ(sam_parse_answer("HTTP/1.1 200 OK\r\n\r\n\xff{}")->body, "\xEF\xBF\xBD{}");
}

class SamRest : public test::LanNetworkTest {
protected:
    // Runs one sam_rest to its end on a context of its own.
    std::pair<std::expected<RestAnswer, TvError>, std::chrono::steady_clock::duration> rest(
        std::string_view host, std::string method, std::chrono::seconds timeout) {
        boost::asio::io_context context;
        const auto start = std::chrono::steady_clock::now();
        // The parsed address is dereferenced unchecked, so callers must pass a valid dotted
        // address. An exception inside the coroutine would come out of get() below.
        auto future = boost::asio::co_spawn(context, sam_rest(*parse_ipv4(host), std::move(method), "/api/v2/", timeout),
                                            boost::asio::use_future);
        // Returns once the context has no work left, so the future is ready and a timer left
        // pending would show in the measured time. The braces below evaluate left to right, so the
        // clock is read after the result is taken.
        context.run();
        return {future.get(), std::chrono::steady_clock::now() - start};
    }
};

TEST_F(SamRest, ExchangesAndFailures) {
    // 300000 filler bytes in one header push the blank line past 262144 bytes, which is 256 KiB.
    std::string big = "HTTP/1.1 200 OK\r\nX: " + std::string(300000, 'x') + "\r\n\r\n{}";
    // Each behaviour has its own address, so the log can later be filtered down to one exchange.
    start_peers({{"http",
                  {
                      {{"bind", "192.168.77.40"}, {"port", 8001}, {"mode", "raw"}, {"body", "HTTP/1.1 500 Oops\r\n\r\n{\"device\":{}}"}},
                      {{"bind", "192.168.77.41"}, {"port", 8001}, {"mode", "silent"}, {"body", ""}},
                      {{"bind", "192.168.77.42"}, {"port", 8001}, {"mode", "close"}, {"body", ""}},
                      {{"bind", "192.168.77.43"}, {"port", 8001}, {"mode", "raw"}, {"body_b64", test::base64_encode(big)}},
                  }}});
    test::add_host("192.168.77.44");  // nothing listens

    const auto [ok, ok_took] = rest("192.168.77.40", "DELETE", 4s);
    ASSERT_TRUE(ok.has_value()) << ok.error().detail;
    // A 500 is a completed exchange: the status is handed to the caller and is not turned into an
    // error.
    EXPECT_EQ(ok->status, 500);
    EXPECT_EQ(ok->body, "{\"device\":{}}");

    const auto [silent, silent_took] = rest("192.168.77.41", "GET", 2s);
    ASSERT_FALSE(silent.has_value());
    EXPECT_EQ(silent.error().code, TvErrorCode::timeout);
    EXPECT_EQ(silent.error().detail, "телевизор не ответил вовремя");
    // The clock starts before the coroutine is spawned, so a true timeout can't measure less than
    // the 2 s limit. The upper bound works out at 7 s.
    EXPECT_GE(silent_took, 2s);
    EXPECT_LT(silent_took, 2 * 2s + 3s);  // only a hang breaks this

    const auto [closed, closed_took] = rest("192.168.77.42", "GET", 2s);
    ASSERT_FALSE(closed.has_value());
    EXPECT_EQ(closed.error().detail, "некорректный ответ телевизора");

    const auto [cut, cut_took] = rest("192.168.77.43", "GET", 4s);
    ASSERT_TRUE(cut.has_value());
    // The status line arrived within the read, so a cut answer still succeeds.
    EXPECT_EQ(cut->status, 200);
    EXPECT_EQ(cut->body, "");  // the blank line lies beyond the 256 KiB read

    const auto [refused, refused_took] = rest("192.168.77.44", "GET", 2s);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, TvErrorCode::connect);
    // The host exists but has no listener, so the connect fails with the system's own message; 111
    // is ECONNREFUSED on Linux.
    EXPECT_EQ(refused.error().detail, "Connection refused (os error 111)");

    std::vector<std::string> requests;
    for (const auto& entry : peer_log())
        if (entry.contains("http") && entry["bind"] == "192.168.77.40") requests.push_back(entry["http"]);
    // Exactly one entry also shows that the 500 answer did not cause a second request.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], "DELETE /api/v2/ HTTP/1.0\r\nHost: 192.168.77.40:8001\r\nAccept: application/json\r\n"
                           "Content-Length: 0\r\nConnection: close\r\n\r\n");
}

}  // namespace
}  // namespace kelv::sam_rest_test
