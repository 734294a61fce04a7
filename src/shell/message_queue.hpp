#pragma once
// Texts on their way to a caller (a page, kelv-cli's output) that may take
// them more slowly than a set sends them. A call's messages are bounded: one
// that arrives while kUndeliveredPerCall of the same call still wait
// replaces the oldest of them. Answers are never dropped. Safe from any
// thread.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace kelv {

inline constexpr std::size_t kUndeliveredPerCall = 100;

struct Delivery {
    std::string to;  // whom it is for, as the taker names it
    std::string text;
};

class MessageQueue {
public:
    // Whether the queue was empty before: the taker may need waking.
    bool add_message(std::uint64_t call, Delivery delivery);
    bool add_answer(Delivery delivery);

    // The oldest, if any.
    std::optional<Delivery> take();
    // The oldest, waiting for one; nothing once closed and empty.
    std::optional<Delivery> wait_take();
    void close();

private:
    struct Item {
        std::optional<std::uint64_t> call;  // none: an answer
        Delivery delivery;
    };
    bool add(Item item);

    std::mutex lock_;
    std::condition_variable added_;
    std::deque<Item> items_;
    std::map<std::uint64_t, std::size_t> waiting_;  // messages per call
    bool closed_ = false;
};

}  // namespace kelv
