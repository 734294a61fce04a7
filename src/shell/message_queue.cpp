/*
 * Passes deliveries from the threads that add them to a taker through one first-in, first-out
 * list. Beside the list stands a count per call of its messages still waiting, raised on adding
 * and lowered on taking. List and counts must agree, so both change under the same lock.
 */
#include "shell/message_queue.hpp"

#include <algorithm>

namespace kelv {

bool MessageQueue::add(Item item) {
    bool was_empty = false;
    {
        std::lock_guard guard(lock_);
        if (item.call) {
            auto& count = waiting_[*item.call];
            // At the limit one message leaves and one comes in, so the count stays at 100.
            if (count >= kUndeliveredPerCall) {
                const auto oldest = std::ranges::find(items_, item.call, &Item::call);
                if (oldest != items_.end()) items_.erase(oldest);
            } else {
                ++count;
            }
        }
        was_empty = items_.empty();
        items_.push_back(std::move(item));
    }
    added_.notify_one();
    return was_empty;
}

bool MessageQueue::add_message(std::uint64_t call, Delivery delivery) { return add(Item{call, std::move(delivery)}); }

bool MessageQueue::add_answer(Delivery delivery) { return add(Item{std::nullopt, std::move(delivery)}); }

std::optional<Delivery> MessageQueue::take() {
    std::lock_guard guard(lock_);
    if (items_.empty()) return std::nullopt;
    Item item = std::move(items_.front());
    items_.pop_front();
    if (item.call) {
        const auto count = waiting_.find(*item.call);
        if (--count->second == 0) waiting_.erase(count);
    }
    return std::move(item.delivery);
}

std::optional<Delivery> MessageQueue::wait_take() {
    {
        // take() locks the same non-recursive mutex, so this guard must end first.
        std::unique_lock guard(lock_);
        added_.wait(guard, [this] { return closed_ || !items_.empty(); });
    }
    return take();
}

void MessageQueue::close() {
    {
        std::lock_guard guard(lock_);
        closed_ = true;
    }
    added_.notify_all();
}

}  // namespace kelv
