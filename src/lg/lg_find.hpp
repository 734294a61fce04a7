#pragma once
// lg_find: LG webOS televisions on the local network, by SSDP, with the
// names their device descriptions give; a port scan when SSDP finds none.

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "lan/lan_address.hpp"
#include "lan/ssdp.hpp"
#include "lib/command_result.hpp"

namespace kelv {

inline constexpr std::string_view kLgSearchRequest =
    "M-SEARCH * HTTP/1.1\r\n"
    "HOST: 239.255.255.250:1900\r\n"
    "MAN: \"ssdp:discover\"\r\n"
    "MX: 2\r\n"
    "ST: urn:lge-com:service:webos-second-screen:1\r\n"
    "\r\n";
inline constexpr std::chrono::seconds kLgDescribeLimit{2};
inline constexpr std::size_t kLgDescriptionCap = 32768;
inline constexpr std::string_view kLgDefaultName = "LG webOS TV";

// An LG response mentions "webos" or "lge" in any case; the value taken is
// its LOCATION header, if it has one.
std::optional<SsdpMatch> lg_ssdp_rule(std::string_view response);

// The element's text, trimmed, with the five XML entities replaced ("&amp;"
// first); nothing when absent or empty.
std::optional<std::string> xml_value(std::string_view text, std::string_view tag);

// The friendly or model name from the device description at location, which
// must be a plain http address of the set that answered.
boost::asio::awaitable<std::optional<std::string>> lg_describe(std::string location, Ipv4 address);

// The body: the array of {"host","name"}; fails only when the search
// socket cannot be made.
boost::asio::awaitable<CommandResult> lg_find();

boost::asio::awaitable<CommandResult> lg_find_command(const nlohmann::json& args);

}  // namespace kelv
