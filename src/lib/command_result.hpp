#pragma once
// What every command body is written against: the outcome of a call, and the
// handle that answers it. A call is answered exactly once, with a JSON value
// or an error text.

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace kelv {

using CommandResult = std::expected<nlohmann::json, std::string>;

// The answer handle of one call. The first send() answers; later ones are
// ignored. A handle dropped without an answer answers with an error, so no
// path leaves the page waiting.
class Reply {
public:
    using Sink = std::move_only_function<void(CommandResult)>;

    Reply() = default;
    explicit Reply(Sink sink) : sink_(std::move(sink)) {}
    Reply(Reply&& other) noexcept : sink_(std::exchange(other.sink_, nullptr)) {}
    Reply& operator=(Reply&& other) noexcept;
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    ~Reply();

    void send(CommandResult result);

private:
    Sink sink_;
};

// {"data":data,"ok":true}: what a command that has data for its caller
// answers. (Built member by member: an initializer list copies each value.)
nlohmann::json ok_with_data(nlohmann::json data);

inline constexpr std::string_view kReplyDropped = "command ended without an answer";

}  // namespace kelv
