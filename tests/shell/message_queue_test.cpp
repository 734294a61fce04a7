#include "shell/message_queue.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kelv::message_queue_test {
namespace {

std::vector<std::string> taken(MessageQueue& queue) {
    std::vector<std::string> texts;
    while (auto next = queue.take()) texts.push_back(next->text);
    return texts;
}

// A call's messages beyond the bound replace its oldest; another call's
// messages and the answers are untouched, and the order is the order added.
TEST(MessageQueue, PastTheBoundACallsOldestMessagesGo) {
    MessageQueue queue;
    EXPECT_TRUE(queue.add_message(2, {"doc", "other"}));
    for (std::size_t i = 0; i < kUndeliveredPerCall + 50; ++i) {
        EXPECT_FALSE(queue.add_message(1, {"doc", "m" + std::to_string(i)}));
        if (i == 10) queue.add_answer({"doc", "answer"});
    }
    std::vector<std::string> expected{"other", "answer"};
    for (std::size_t i = 50; i < kUndeliveredPerCall + 50; ++i) expected.push_back("m" + std::to_string(i));
    EXPECT_EQ(taken(queue), expected);
    // Taken ones free their room.
    for (std::size_t i = 0; i < kUndeliveredPerCall; ++i) queue.add_message(1, {"doc", "n" + std::to_string(i)});
    EXPECT_EQ(taken(queue).front(), "n0");
}

TEST(MessageQueue, AWaitingTakerEndsWhenClosed) {
    MessageQueue queue;
    queue.add_answer({"", "last"});
    queue.close();
    EXPECT_EQ(queue.wait_take()->text, "last");
    EXPECT_FALSE(queue.wait_take().has_value());
}

}  // namespace
}  // namespace kelv::message_queue_test
