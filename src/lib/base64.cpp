#include "lib/base64.hpp"

#include <array>
#include <cstdint>

namespace kelv {
namespace {

constexpr std::uint8_t kNotInAlphabet = 0xFF;

constexpr std::array<std::uint8_t, 256> make_alphabet() {
    std::array<std::uint8_t, 256> table{};
    table.fill(kNotInAlphabet);
    constexpr std::string_view chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < chars.size(); ++i) table[static_cast<unsigned char>(chars[i])] = static_cast<std::uint8_t>(i);
    return table;
}
constexpr auto kAlphabet = make_alphabet();

}  // namespace

std::optional<std::vector<std::byte>> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;

    std::vector<std::byte> out;
    out.reserve(text.size() / 4 * 3 - padding);
    const std::size_t data_chars = text.size() - padding;
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < data_chars; ++i) {
        const std::uint8_t value = kAlphabet[static_cast<unsigned char>(text[i])];
        if (value == kNotInAlphabet) return std::nullopt;  // also a '=' before the final padding
        bits = (bits << 6) | value;
        if (i % 4 == 3) {
            out.push_back(std::byte(bits >> 16));
            out.push_back(std::byte(bits >> 8));
            out.push_back(std::byte(bits));
            bits = 0;
        }
    }
    // The last group: two data characters carry one byte (4 spare bits),
    // three carry two bytes (2 spare bits); the spare bits must be zero.
    if (padding == 2) {
        if (bits & 0x0F) return std::nullopt;
        out.push_back(std::byte(bits >> 4));
    } else if (padding == 1) {
        if (bits & 0x03) return std::nullopt;
        out.push_back(std::byte(bits >> 10));
        out.push_back(std::byte(bits >> 2));
    }
    return out;
}

}  // namespace kelv
