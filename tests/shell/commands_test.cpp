/*
 * Checks how a command call travels from its caller to its body and that it is answered exactly
 * once on the way. A page call passes the access rule first, then the name is looked up, then the
 * arguments are decoded, and only then does the body run. Some tests enter below the access rule,
 * or spawn a body of their own, to reach one stage alone. Answers can arrive on the runtime's
 * threads, so those tests wait on a future before they look at the result.
 */
#include "shell/commands.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "lib/config.hpp"
#include "shell/command_names.hpp"
#include "support/page_calls.hpp"

namespace kelv::commands_test {
namespace {

namespace asio = boost::asio;
using nlohmann::json;
using namespace std::chrono_literals;
using test::call;

const std::string kStartPage = start_page_address();

// Collects every answer a call gets, so a second one would show.
struct Answers {
    // Guards the list in case two answers arrive at once on different threads.
    std::mutex mutex;
    std::vector<CommandResult> results;
    std::promise<void> first;

    // The callback keeps a pointer to this object, so the object must stay in place and outlive
    // the reply made from it.
    Reply reply() {
        return Reply([this](CommandResult r) {
            std::lock_guard lock(mutex);
            results.push_back(std::move(r));
            // A promise can be set only once, and a second set_value would throw. Later answers
            // are therefore just recorded, and the tests find them by the count.
            if (results.size() == 1) first.set_value();
        });
    }
};

TEST(Reply, AnswersExactlyOnceOnEveryPath) {
    Answers dropped;
    { Reply r = dropped.reply(); }
    // The reply was destroyed unsent at the end of its block, and its destructor gave this answer.
    // The inner blocks matter throughout: the count is read after the destructors have run.
    ASSERT_EQ(dropped.results.size(), 1u);
    EXPECT_EQ(dropped.results[0].error(), kReplyDropped);

    Answers twice;
    {
        Reply r = twice.reply();
        r.send(json(1));
        r.send(json(2));
    }
    // The second send is ignored, and the destructor adds nothing to a reply that was already
    // sent.
    ASSERT_EQ(twice.results.size(), 1u);
    EXPECT_EQ(*twice.results[0], json(1));

    Answers moved;
    {
        Reply a = moved.reply();
        // A moved-from reply no longer owes an answer. Three replies are destroyed in this block,
        // yet one answer must arrive; the default-made one owes nothing when it is assigned over.
        Reply b = std::move(a);
        Reply c;
        c = std::move(b);
        c.send(nullptr);
    }
    ASSERT_EQ(moved.results.size(), 1u);
    EXPECT_TRUE(moved.results[0].has_value());

    Answers replaced, kept;
    {
        Reply a = replaced.reply();
        a = kept.reply();  // the replaced call is answered, not lost
        a.send(true);
    }
    ASSERT_EQ(replaced.results.size(), 1u);
    EXPECT_EQ(replaced.results[0].error(), kReplyDropped);
    ASSERT_EQ(kept.results.size(), 1u);
}

asio::awaitable<CommandResult> throwing_body(Runtime&, const json&) {
    throw std::runtime_error("body failed");
    // Not reached, but co_return is what makes this function a coroutine. Without it the exception
    // would leave the call itself instead of the awaited body.
    co_return nullptr;
}


TEST(CommandLayer, ABodyThatThrowsIsAnsweredOnce) {
    Answers answers;
    {
        // The runtime ends before the answers are counted, so a second answer given while it shuts
        // down would show too.
        Runtime runtime;
        command_spawn(runtime, throwing_body, nullptr, answers.reply());
        answers.first.get_future().wait();
    }
    ASSERT_EQ(answers.results.size(), 1u);
    EXPECT_EQ(answers.results[0].error(), "body failed");
}

// Each body waits, without blocking its thread, until the other has started.
// Calls that ran one after the other, or on the caller's thread, would never
// meet: each would give up after the limit and answer false.
std::atomic<int> meeting_arrivals = 0;
asio::awaitable<CommandResult> meeting_body(Runtime&, const json&) {
    ++meeting_arrivals;
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // The limit only bounds a failing run; in a passing one the loop ends within a few
    // milliseconds of the second arrival.
    while (meeting_arrivals < 2 && std::chrono::steady_clock::now() < give_up) {
        timer.expires_after(5ms);
        // Waiting suspends the coroutine and frees its thread, so the two bodies can meet even on
        // a single thread.
        co_await timer.async_wait(asio::use_awaitable);
    }
    co_return meeting_arrivals >= 2;
}

TEST(CommandLayer, SlowCallsOverlapAndTheCallerIsNotBlocked) {
    Runtime runtime;
    Answers first, second;
    command_spawn(runtime, meeting_body, nullptr, first.reply());
    command_spawn(runtime, meeting_body, nullptr, second.reply());
    // The order of the two waits does not matter, since a promise that is already set stays ready.
    first.first.get_future().wait();
    second.first.get_future().wait();
    EXPECT_EQ(*first.results.at(0), json(true));
    EXPECT_EQ(*second.results.at(0), json(true));
}

TEST(CommandLayer, AccessRuleComesBeforeEverything) {
    Runtime runtime;
    // An unknown name gets the access text and not "not found", so callers outside the rule can't
    // learn which names exist.
    EXPECT_EQ(call(runtime, "LG_FIND", nullptr).error(), "Command LG_FIND not allowed by ACL");
    EXPECT_EQ(call(runtime, "net_print", json{{"host", "x"}}, "https://evil.example/").error(),
              "Command net_print not allowed by ACL");
    std::promise<CommandResult> answer;
    // The page is an acceptable one, so the window name alone is refused. The null arguments would
    // fail decoding with a missing "host"; getting the access text instead shows that the rule
    // runs first.
    page_call(runtime, "other", kStartPage,
              CommandCall{"net_print", nullptr, Reply([&](CommandResult r) { answer.set_value(std::move(r)); })});
    EXPECT_EQ(answer.get_future().get().error(), "Command net_print not allowed by ACL");
}

// The page's interface: the commands the bridge calls, each once.
TEST(CommandLayer, TheTableHoldsEveryCommandOfThePageOnce) {
    std::vector<std::string_view> names(command_names().begin(), command_names().end());
    // Sorting makes the table's own order irrelevant. Comparing lists and not sets means a name
    // entered twice fails as well. A new command has to be added to the list below at its sorted
    // place.
    std::ranges::sort(names);
    const std::vector<std::string_view> expected = {
        "autostart_get", "autostart_set", "fullscreen_get", "fullscreen_set", "lg_button",
        "lg_cmd",        "lg_find",       "lg_pair",        "lg_pointer",     "lg_subscribe",
        "lg_unsubscribe", "lg_wake",      "net_print",      "open_url",       "sam_cmd",
        "sam_find",      "sam_pair",      "toggle_fullscreen",
    };
    EXPECT_EQ(names, expected);
}

// A subscription needs a caller that takes its messages (kelv-cli --lines,
// a window); one that cannot is told so before anything is sent.
TEST(CommandLayer, ASubscriptionWithoutMessagesIsRefused) {
    Runtime runtime;
    EXPECT_EQ(call(runtime, "lg_subscribe", json{{"host", "192.168.1.5"}, {"key", "k"}, {"uri", "ssap://x"}, {"payload", ""}})
                  .error(),
              kCallNeedsMessages);
    // The arguments are complete, so the refusal is about the caller. The asynchronous part was
    // not even started, which shows that nothing went out.
    EXPECT_FALSE(runtime.async.started());
}

TEST(CommandLayer, NamesOutsideTheTableAreNotFound) {
    Runtime runtime;
    // These two names are in the table: their calls get as far as decoding and fail on the missing
    // argument, unlike the unknown name below.
    for (const auto name : {"sam_pair", "sam_cmd"})
        EXPECT_EQ(call(runtime, name, json::object()).error(),
                  "invalid args `host` for command `" + std::string(name) + "`: command " + name +
                      " missing required key host");
    std::promise<CommandResult> answer;
    // Goes straight to the handler, because a page call with this name would be stopped by the
    // access rule before the lookup.
    command_handle(runtime, CommandCall{"sam_reboot", nullptr, Reply([&](CommandResult r) { answer.set_value(std::move(r)); })});
    EXPECT_EQ(answer.get_future().get().error(), "Command sam_reboot not found");
}

// Arguments are decoded in the order host, port, b64, and the first bad one is reported: with port
// 70000 and a bad b64 the text names the port. Decoding checks type and range only, so the host
// "bad" passes as a string and port 0 fits u16; the body then refuses them, host before port. An
// argument the command does not know is ignored.
TEST(CommandLayer, NetPrintArgumentsAreDecodedInOrderBeforeTheBody) {
    Runtime runtime;
    struct Case {
        json args;
        std::string_view error;
    };
    const Case cases[] = {
        {nullptr, "invalid args `host` for command `net_print`: command net_print missing required key host"},
        {json{{"host", "bad"}}, "invalid args `port` for command `net_print`: command net_print missing required key port"},
        {json{{"host", "bad"}, {"port", 70000}, {"b64", "!"}},
         "invalid args `port` for command `net_print`: invalid value: integer `70000`, expected u16"},
        {json{{"host", "bad"}, {"port", -1}}, "invalid args `port` for command `net_print`: invalid value: integer `-1`, expected u16"},
        {json{{"host", "bad"}, {"port", "9100"}},
         "invalid args `port` for command `net_print`: invalid type: string \"9100\", expected u16"},
        {json{{"host", "bad"}, {"port", 9100.5}},
         "invalid args `port` for command `net_print`: invalid type: floating point `9100.5`, expected u16"},
        {json{{"host", nullptr}, {"port", 1}, {"b64", ""}}, "invalid args `host` for command `net_print`: invalid type: null, expected a string"},
        {json{{"host", "bad"}, {"port", 1}, {"b64", 5}}, "invalid args `b64` for command `net_print`: invalid type: integer `5`, expected a string"},
        // Decoded: now the body's own checks speak.
        {json{{"host", "bad"}, {"port", 0}, {"b64", "!"}}, "некорректный адрес принтера"},
        {json{{"host", "192.168.1.5"}, {"port", 0}, {"b64", "!"}, {"extra", true}}, "некорректный порт принтера"},
    };
    for (const auto& c : cases) EXPECT_EQ(call(runtime, "net_print", c.args).error(), c.error) << c.args;
}

}  // namespace
}  // namespace kelv::commands_test
