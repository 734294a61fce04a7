#pragma once
// Strict Base64 (RFC 4648, section 4): standard alphabet, canonical padding.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelv {

// The decoded bytes, or nothing when text is not canonical Base64: a
// character outside the alphabet (white space included), a missing or surplus
// "=", data after "=", a lone data character in the last group, or non-zero
// unused bits before the padding. The empty text decodes to no bytes.
std::optional<std::vector<std::byte>> base64_decode(std::string_view text);

// The canonical Base64 of bytes, padded.
std::string base64_encode(std::string_view bytes);

}  // namespace kelv
