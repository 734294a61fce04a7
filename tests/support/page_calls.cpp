/*
 * Turns the reply-by-callback page_call into blocking calls for tests. One form waits on a promise
 * in its own frame, with no time limit; the other starts a batch, gathers the replies under a
 * mutex in shared state and waits up to a limit for their count to reach the number of calls.
 */
#include "support/page_calls.hpp"

#include <atomic>
#include <future>
#include <memory>
#include <mutex>

#include <gtest/gtest.h>

#include "shell/commands.hpp"

namespace kelv::test {

CommandResult call(Runtime& runtime, std::string command, nlohmann::json args, std::string_view page) {
    std::promise<CommandResult> answer;
    auto future = answer.get_future();
    page_call(runtime, kMainWindowLabel, page,
              CommandCall{std::move(command), std::move(args), Reply([&](CommandResult r) { answer.set_value(std::move(r)); })});
    return future.get();
}

std::vector<CommandResult> concurrent_calls(Runtime& runtime, const std::vector<PageCall>& calls,
                                            std::chrono::seconds within) {
    // Shared with the replies: a call that answers after the wait below gave
    // up must find it still there.
    struct Answers {
        std::mutex mutex;
        std::vector<std::vector<CommandResult>> by_call;
        std::atomic<std::size_t> answered = 0;
        std::promise<void> all_answered;
    };
    auto answers = std::make_shared<Answers>();
    answers->by_call.resize(calls.size());
    // With no calls there is no reply to complete the promise, and the wait below would run to its
    // limit.
    if (calls.empty()) answers->all_answered.set_value();
    for (std::size_t i = 0; i < calls.size(); ++i)
        page_call(runtime, kMainWindowLabel, start_page_address(),
                  CommandCall{calls[i].command, calls[i].args, Reply([answers, i, count = calls.size()](CommandResult r) {
                                  {
                                      std::lock_guard guard(answers->mutex);
                                      answers->by_call[i].push_back(std::move(r));
                                  }
                                  // Counted after the answer is stored, so the waiter finds it in
                                  // place. Equality completes the promise once, as a second
                                  // set_value would throw. If the first of two calls answers
                                  // twice, the count reaches 2 early, and the size checks below
                                  // report it.
                                  if (++answers->answered == count) answers->all_answered.set_value();
                              })});
    EXPECT_EQ(answers->all_answered.get_future().wait_for(within), std::future_status::ready);
    std::vector<CommandResult> results;
    std::lock_guard guard(answers->mutex);
    for (const auto& got : answers->by_call) {
        EXPECT_EQ(got.size(), 1u);
        results.push_back(got.empty() ? CommandResult(std::unexpected(std::string("no answer"))) : got.front());
    }
    return results;
}

}  // namespace kelv::test
