#pragma once
// sam_find: Samsung televisions on the local network, by SSDP or, when
// nobody answers, by a scan of port 8001; named from their descriptions.

#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "lib/command_result.hpp"

namespace kelv {

inline constexpr std::string_view kSamSearchRequest =
    "M-SEARCH * HTTP/1.1\r\n"
    "HOST: 239.255.255.250:1900\r\n"
    "MAN: \"ssdp:discover\"\r\n"
    "MX: 2\r\n"
    "ST: urn:samsung.com:device:RemoteControlReceiver:1\r\n"
    "\r\n";
inline constexpr std::string_view kSamDefaultName = "Samsung TV";

// {"host","mac","name"} from a candidate and its description (if any).
nlohmann::json sam_record(std::string_view host, const std::optional<nlohmann::json>& description);

boost::asio::awaitable<CommandResult> sam_find();

boost::asio::awaitable<CommandResult> sam_find_command(const nlohmann::json& args);

}  // namespace kelv
