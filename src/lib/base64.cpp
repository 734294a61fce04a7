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

namespace {

// The number of bytes canonical text stands for, or nothing when it is not
// canonical, checked throughout; with Store, the bytes are written to out.
template <bool Store>
std::optional<std::size_t> decode(std::string_view text, std::byte* out) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    const std::size_t size = text.size() / 4 * 3 - padding;

    const auto value = [&](std::size_t i) { return kAlphabet[static_cast<unsigned char>(text[i])]; };
    // Every value in the alphabet is below 64, so one test of the high bits
    // of the four ORed together finds any character outside it ('=' too).
    const std::size_t full_groups = (text.size() - (padding ? 4 : 0)) / 4;
    std::byte* o = out;
    for (std::size_t g = 0; g < full_groups; ++g) {
        const std::size_t i = g * 4;
        const std::uint8_t a = value(i), b = value(i + 1), c = value(i + 2), d = value(i + 3);
        if ((a | b | c | d) & 0xC0) return std::nullopt;
        if constexpr (Store) {
            const std::uint32_t bits = (std::uint32_t{a} << 18) | (std::uint32_t{b} << 12) | (std::uint32_t{c} << 6) | d;
            *o++ = std::byte(bits >> 16);
            *o++ = std::byte(bits >> 8);
            *o++ = std::byte(bits);
        }
    }
    if (padding == 0) return size;

    // The last group: two data characters carry one byte (4 spare bits),
    // three carry two bytes (2 spare bits); the spare bits must be zero.
    const std::size_t i = full_groups * 4;
    const std::uint8_t a = value(i), b = value(i + 1), c = padding == 1 ? value(i + 2) : 0;
    if ((a | b | c) & 0xC0) return std::nullopt;
    if (padding == 2 ? (b & 0x0F) : (c & 0x03)) return std::nullopt;
    if constexpr (Store) {
        const std::uint32_t bits = (std::uint32_t{a} << 18) | (std::uint32_t{b} << 12) | (std::uint32_t{c} << 6);
        *o++ = std::byte(bits >> 16);
        if (padding == 1) *o++ = std::byte(bits >> 8);
    }
    return size;
}

}  // namespace

std::optional<std::vector<std::byte>> base64_decode(std::string_view text) {
    // Room for the most the text can stand for; one pass checks and decodes.
    std::vector<std::byte> out(text.size() / 4 * 3);
    const auto size = decode<true>(text, out.data());
    if (!size) return std::nullopt;
    out.resize(*size);
    return out;
}

std::optional<std::size_t> base64_decoded_size(std::string_view text) { return decode<false>(text, nullptr); }

std::size_t base64_decode_into(std::string_view text, std::span<std::byte> out) {
    if (text.size() / 4 * 3 > out.size()) return 0;
    return decode<true>(text, out.data()).value_or(0);
}

std::string base64_encode(std::string_view bytes) {
    constexpr std::string_view chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                                    static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                                    static_cast<unsigned char>(bytes[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6) out += chars[(group >> shift) & 63];
    }
    if (const std::size_t left = bytes.size() - i; left > 0) {
        std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        if (left == 2) group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        out += chars[(group >> 18) & 63];
        out += chars[(group >> 12) & 63];
        out += left == 2 ? chars[(group >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

}  // namespace kelv
