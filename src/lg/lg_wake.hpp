#pragma once
// lg_wake {host, mac}: powers an LG set on with Wake-on-LAN, the same
// packets and rules as a Samsung set's "wol" action.

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "lib/command_result.hpp"

namespace kelv {

boost::asio::awaitable<CommandResult> lg_wake_command(const nlohmann::json& args);

}  // namespace kelv
