#pragma once
// lg_button: remote-control buttons (arrows, OK, BACK, HOME) on a paired LG
// set. webOS takes them not as requests but as text frames on a second
// WebSocket, its pointer-input socket, whose address a registered session
// asks for; the socket is kept with the session and closes with it.

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "lan/lan_address.hpp"
#include "lg/lg_session_cache.hpp"
#include "lib/command_result.hpp"

namespace kelv {

inline constexpr std::string_view kLgPointerSocketUri = "ssap://com.webos.service.networkinput/getPointerInputSocket";
inline constexpr std::string_view kLgNoPointerSocket = "телевизор не дал адрес для кнопок";
inline constexpr std::string_view kLgPointerSocketElsewhere = "адрес для кнопок ведёт не на телевизор";

// "type:button\nname:<name>\n\n"
std::string lg_button_frame(std::string_view name);

// A ws:// or wss:// address on exactly this set (its dotted address and a
// port), with a path of visible ASCII characters.
bool lg_pointer_socket_is_on(std::string_view socket_path, const Ipv4& set);

boost::asio::awaitable<CommandResult> lg_button(LgSessionCache& cache, std::string host, std::string key,
                                                std::string name);
boost::asio::awaitable<CommandResult> lg_button_command(LgSessionCache& cache, const nlohmann::json& args);

}  // namespace kelv
