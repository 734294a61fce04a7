/*
 * Looks up one named argument of a command, checks its JSON type and returns either the value or a
 * complete error text. The readers share lookup for finding the key, and the same helpers build
 * their messages, so a missing key and a wrong type read alike whichever reader was used. lookup
 * hands out a pointer into args, so the value stays owned by args until a reader copies it;
 * arg_string_view does not copy.
 */
#include "lib/command_args.hpp"

#include <limits>

#include <nlohmann/json.hpp>

#include "lib/text.hpp"

namespace kelv {
namespace {

using nlohmann::json;

// "invalid args `host` for command `lg_pair`: <description>"
std::string arg_error(std::string_view command, std::string_view key, std::string_view description) {
    std::string text = "invalid args `";
    text += key;
    text += "` for command `";
    text += command;
    text += "`: ";
    text += description;
    return text;
}

// How the type mismatch names the value that arrived.
std::string found(const json& value) {
    switch (value.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return "boolean `" + json_text(value) + "`";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned: return "integer `" + json_text(value) + "`";
        case json::value_t::number_float: return "floating point `" + json_text(value) + "`";
        case json::value_t::string: return "string " + json_text(value);
        case json::value_t::array: return "sequence";
        default: return "map";
    }
}

std::string type_mismatch(const json& value, std::string_view expected) {
    return "invalid type: " + found(value) + ", expected " + std::string(expected);
}

// The value under key, or the missing-key error.
std::expected<const json*, std::string> lookup(const json& args, std::string_view command, std::string_view key) {
    // A null or array args skips the search and falls through to the missing-key error, since a
    // key can only be found in an object.
    if (args.is_object()) {
        const auto it = args.find(key);
        if (it != args.end()) return &*it;
    }
    return std::unexpected(
        arg_error(command, key, "command " + std::string(command) + " missing required key " + std::string(key)));
}

}  // namespace

std::expected<json, std::string> arg_value(const json& args, std::string_view command, std::string_view key) {
    const auto value = lookup(args, command, key);
    if (!value) return std::unexpected(value.error());
    return **value;
}

std::expected<std::string, std::string> arg_string(const json& args, std::string_view command, std::string_view key) {
    const auto value = lookup(args, command, key);
    if (!value) return std::unexpected(value.error());
    if (!(*value)->is_string()) return std::unexpected(arg_error(command, key, type_mismatch(**value, "a string")));
    return (*value)->get<std::string>();
}

std::expected<std::string_view, std::string> arg_string_view(const json& args, std::string_view command,
                                                             std::string_view key) {
    const auto value = lookup(args, command, key);
    if (!value) return std::unexpected(value.error());
    if (!(*value)->is_string()) return std::unexpected(arg_error(command, key, type_mismatch(**value, "a string")));
    // get_ref gives the string inside args itself, so the view is valid only while args lives and
    // that value is unchanged.
    return std::string_view((*value)->get_ref<const std::string&>());
}

std::expected<bool, std::string> arg_bool(const json& args, std::string_view command, std::string_view key) {
    const auto value = lookup(args, command, key);
    if (!value) return std::unexpected(value.error());
    if (!(*value)->is_boolean()) return std::unexpected(arg_error(command, key, type_mismatch(**value, "a boolean")));
    return (*value)->get<bool>();
}

std::expected<std::uint16_t, std::string> arg_u16(const json& args, std::string_view command, std::string_view key) {
    const auto value = lookup(args, command, key);
    if (!value) return std::unexpected(value.error());
    const json& v = **value;
    constexpr auto kMax = std::numeric_limits<std::uint16_t>::max();
    // Unsigned storage is tested first, as unsigned, so a number above the int64 range is compared
    // at its real value.
    if (v.is_number_unsigned() && v.get<std::uint64_t>() <= kMax) return static_cast<std::uint16_t>(v.get<std::uint64_t>());
    // Accepts integers stored signed, such as one built from a C++ int; the lower bound must be
    // tested before the cast, or -1 would become 65535.
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0 && v.get<std::int64_t>() <= kMax)
        return static_cast<std::uint16_t>(v.get<std::int64_t>());
    // Integers left over are out of range: 70000 fails both tests and is reported as an invalid
    // value, while 80.0 or "80" goes on to the type mismatch below.
    if (v.is_number_integer())
        return std::unexpected(arg_error(command, key, "invalid value: " + found(v) + ", expected u16"));
    return std::unexpected(arg_error(command, key, type_mismatch(v, "u16")));
}

}  // namespace kelv
