#pragma once
// Text helpers shared by every module: received bytes, page texts and the
// JSON that native code writes.

#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

namespace kelv {

// Decodes bytes as UTF-8, replacing each invalid sequence (its maximal
// subpart, as Unicode recommends) with U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// True for the characters of the Unicode White_Space property.
bool is_white_space(char32_t c);

// Removes Unicode White_Space from both ends of UTF-8 text. Bytes that are not
// valid UTF-8 count as text, never as white space.
std::string_view trim_white_space(std::string_view text);

// The first max_scalars Unicode scalar values of UTF-8 text; never cuts a
// sequence in two.
std::string_view utf8_prefix(std::string_view text, std::size_t max_scalars);

// Replaces every occurrence of from, left to right, never rescanning what
// was put in.
void replace_all(std::string& text, std::string_view from, std::string_view to);

// A path as UTF-8, whatever the system's narrow code page: user names, and
// so their folders, are not always ASCII.
std::string path_utf8(const std::filesystem::path& path);

// Compact JSON; objects come out with members in ascending byte order because
// nlohmann::json keeps them in a sorted map. Invalid UTF-8 in strings is
// written as U+FFFD instead of failing.
std::string json_text(const nlohmann::json& value);

// The text json_text gives for an object with these members, each given as
// its name (plain ASCII) and its value's text, in ascending byte order of the
// names; without building the object and copying the values into it, which
// for a call's answer around a large result costs more than writing it.
std::string json_object_text(std::initializer_list<std::pair<std::string_view, std::string_view>> members);

// The deepest nesting of arrays and objects taken from outside (pages,
// televisions, the command line). Parsing is iterative, but copying, writing
// and comparing JSON recurse, so a deeper document could exhaust the stack.
inline constexpr std::size_t kJsonMaxDepth = 128;

// JSON from outside: a discarded value (is_discarded()) for text that is not
// JSON (a NUL byte anywhere included), for a document nested deeper than kJsonMaxDepth, and for one that
// would hold more than max_values values (counted before anything is built).
nlohmann::json parse_outside_json(std::string_view text,
                                  std::size_t max_values = std::numeric_limits<std::size_t>::max());

// The same, using text up: its room is handed on to the document's longest
// string value, so that a value megabytes long is not copied once more.
nlohmann::json parse_outside_json_consuming(std::string&& text,
                                            std::size_t max_values = std::numeric_limits<std::size_t>::max());

}  // namespace kelv
