#pragma once
// Decoding of a page call's named arguments. No conversion between JSON types:
// 1 is not a boolean and "9100" is not a port.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace kelv {

// args is the call's arguments object; anything else (null when the call has
// none) counts as an object without keys.
std::expected<std::string, std::string> arg_string(const nlohmann::json& args, std::string_view command,
                                                   std::string_view key);
// The same check, the text left where it is in args: for long texts, such as
// a print job's Base64, read at once.
std::expected<std::string_view, std::string> arg_string_view(const nlohmann::json& args, std::string_view command,
                                                             std::string_view key);
// The value under key, of any JSON type.
std::expected<nlohmann::json, std::string> arg_value(const nlohmann::json& args, std::string_view command,
                                                     std::string_view key);
std::expected<bool, std::string> arg_bool(const nlohmann::json& args, std::string_view command,
                                          std::string_view key);
// An integer from 0 to 65535.
std::expected<std::uint16_t, std::string> arg_u16(const nlohmann::json& args, std::string_view command,
                                                  std::string_view key);

}  // namespace kelv
