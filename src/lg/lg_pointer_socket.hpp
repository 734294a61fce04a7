#pragma once
// The pointer-input socket of an LG session: webOS takes remote buttons and
// pointer moves not as requests but as text frames on a second WebSocket,
// whose address a registered session asks for. The socket is kept with the
// session and closes with it; every frame of the session goes out on it in
// the order the calls came.

#include <expected>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "lan/lan_address.hpp"
#include "lan/tv_error.hpp"
#include "lg/lg_session_cache.hpp"

namespace kelv {

inline constexpr std::string_view kLgPointerSocketUri = "ssap://com.webos.service.networkinput/getPointerInputSocket";
inline constexpr std::string_view kLgNoPointerSocket = "телевизор не дал адрес для кнопок";
inline constexpr std::string_view kLgPointerSocketElsewhere = "адрес для кнопок ведёт не на телевизор";

// A ws:// or wss:// address on exactly this set (its dotted address and a
// port), with a path of visible ASCII characters.
bool lg_pointer_socket_is_on(std::string_view socket_path, const Ipv4& set);

// Sends frame on the session's pointer socket: the kept one if it still
// works, else one opened now (once more if the kept one turns out dropped).
boost::asio::awaitable<std::expected<nlohmann::json, TvError>> lg_pointer_send(LgSession& session, Ipv4 set,
                                                                              const std::string& frame);

}  // namespace kelv
