#pragma once
// lg_pointer: the LG pointer, as the set's own remote app moves it: moves,
// clicks and scrolls as frames on the session's pointer-input socket, which
// lg_button shares, in call order.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "lg/lg_session_cache.hpp"
#include "lib/command_result.hpp"

namespace kelv {

inline constexpr std::string_view kLgPointerActionInvalid = "некорректное действие указателя";
inline constexpr std::int64_t kLgPointerDeltaMax = 1000;

// The frame for a pointer action: type "move" or "scroll" with dx and dy
// (JSON integers from -1000 to 1000), or "click" (dx and dy ignored); the
// refusal text for anything else.
std::expected<std::string, std::string> lg_pointer_frame(const nlohmann::json& type, const nlohmann::json& dx,
                                                         const nlohmann::json& dy);

// args: {host, key, type, dx, dy}. The address rule, then the key rule, then
// the action; nothing reaches the set on a refusal.
boost::asio::awaitable<CommandResult> lg_pointer_command(LgSessionCache& cache, const nlohmann::json& args);

}  // namespace kelv
