/*
 * Keeps each call to one answer by emptying the sink before it is called.
 */
#include "lib/command_result.hpp"

namespace kelv {

Reply& Reply::operator=(Reply&& other) noexcept {
    if (this != &other) {
        // An unanswered old call gets its error when this local is destroyed, after the new sink
        // is in place.
        Reply dropped(std::move(*this));
        sink_ = std::exchange(other.sink_, nullptr);
    }
    return *this;
}

Reply::~Reply() {
    if (sink_) send(std::unexpected(std::string(kReplyDropped)));
}

nlohmann::json ok_with_data(nlohmann::json data) {
    nlohmann::json answer(nlohmann::json::value_t::object);
    answer.emplace("data", std::move(data));
    answer.emplace("ok", true);
    return answer;
}

void Reply::send(CommandResult result) {
    if (!sink_) return;
    auto sink = std::exchange(sink_, nullptr);
    sink(std::move(result));
}

}  // namespace kelv
