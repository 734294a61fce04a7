#pragma once
// Strict Base64 (RFC 4648, section 4): standard alphabet, canonical padding.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelv {

// The decoded bytes, or nothing when text is not canonical Base64: a
// character outside the alphabet (white space included), a missing or surplus
// "=", data after "=", a lone data character in the last group, or non-zero
// unused bits before the padding. The empty text decodes to no bytes.
std::optional<std::vector<std::byte>> base64_decode(std::string_view text);

// The size of what text decodes to, checking it as base64_decode does, but
// storing nothing.
std::optional<std::size_t> base64_decoded_size(std::string_view text);

// Decodes text into out and returns the size, or 0 when text is not
// canonical or out has room for fewer than text.size() / 4 * 3 bytes (what
// out then holds is not to be used). Canonical text cut after any
// multiple of four characters is canonical in its parts, so a long text
// decodes piece by piece.
std::size_t base64_decode_into(std::string_view text, std::span<std::byte> out);

// The canonical Base64 of bytes, padded.
std::string base64_encode(std::string_view bytes);

}  // namespace kelv
