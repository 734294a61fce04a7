#pragma once
// lg_button: remote-control buttons (arrows, OK, BACK, HOME) on a paired LG
// set, as frames on the session's pointer-input socket.

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "lg/lg_pointer_socket.hpp"
#include "lg/lg_session_cache.hpp"
#include "lib/command_result.hpp"

namespace kelv {

// "type:button\nname:<name>\n\n"
std::string lg_button_frame(std::string_view name);

boost::asio::awaitable<CommandResult> lg_button(LgSessionCache& cache, std::string host, std::string key,
                                                std::string name);
boost::asio::awaitable<CommandResult> lg_button_command(LgSessionCache& cache, const nlohmann::json& args);

}  // namespace kelv
