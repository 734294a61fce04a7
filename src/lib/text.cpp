#include "lib/text.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <vector>

#include <nlohmann/json.hpp>

namespace kelv {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct Decoded {
    char32_t scalar = 0;
    std::size_t length = 0;  // bytes used; on failure the maximal subpart (at least 1)
    bool valid = false;
};

// One UTF-8 sequence at the start of text (which is not empty), by the
// well-formed byte sequences table of the Unicode standard.
Decoded decode_one(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return {lead, 1, true};

    std::size_t need = 0;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    char32_t scalar = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
        scalar = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        scalar = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        scalar = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return {0, 1, false};
    }
    for (std::size_t i = 1; i <= need; ++i) {
        if (i >= text.size()) return {0, i, false};
        const unsigned char b = byte(i);
        const unsigned char lo = i == 1 ? low : 0x80;
        const unsigned char hi = i == 1 ? high : 0xBF;
        if (b < lo || b > hi) return {0, i, false};
        scalar = (scalar << 6) | (b & 0x3F);
    }
    return {scalar, need + 1, true};
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const Decoded d = decode_one(bytes);
        if (d.valid)
            out.append(bytes.substr(0, d.length));
        else
            out.append(kReplacement);
        bytes.remove_prefix(d.length);
    }
    return out;
}

bool is_white_space(char32_t c) {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
        case 0x85: case 0xA0: case 0x1680:
        case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

std::string_view trim_white_space(std::string_view text) {
    while (!text.empty()) {
        const Decoded d = decode_one(text);
        if (!d.valid || !is_white_space(d.scalar)) break;
        text.remove_prefix(d.length);
    }
    while (!text.empty()) {
        // Step back to the start of the last sequence (at most four bytes).
        std::size_t start = text.size() - 1;
        while (start > 0 && text.size() - start < 4 &&
               (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        const Decoded d = decode_one(text.substr(start));
        if (!d.valid || d.length != text.size() - start || !is_white_space(d.scalar)) break;
        text.remove_suffix(d.length);
    }
    return text;
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_scalars) {
    std::size_t end = 0;
    for (std::size_t n = 0; n < max_scalars && end < text.size(); ++n)
        end += decode_one(text.substr(end)).length;
    return text.substr(0, end);
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

std::string path_utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string json_text(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string json_object_text(std::initializer_list<std::pair<std::string_view, std::string_view>> members) {
    std::size_t size = 2;
    for (const auto& [name, value] : members) size += name.size() + value.size() + 4;
    std::string text;
    text.reserve(size);
    text += '{';
    for (const auto& [name, value] : members) {
        if (text.size() > 1) text += ',';
        text += '"';
        text += name;
        text += "\":";
        text += value;
    }
    text += '}';
    return text;
}

namespace {

struct JsonShape {
    std::size_t depth = 0;
    // Never fewer than the values valid JSON holds: every value but the
    // first follows a comma or opens a container.
    std::size_t values = 1;
};

// The closing quote of the JSON string whose text starts at from (npos when
// it is never closed); escaped, when given, is set if the string holds an
// escape. The runs between escapes are searched with memchr, each byte at
// most once for each of the two characters: a print job's Base64 is
// megabytes of one run.
std::size_t closing_quote(std::string_view text, std::size_t from, bool* escaped = nullptr) {
    std::size_t quote = text.find('"', from);
    for (;;) {
        if (quote == std::string_view::npos) return quote;
        const std::size_t escape = text.substr(0, quote).find('\\', from);
        if (escape == std::string_view::npos) return quote;
        if (escaped) *escaped = true;
        from = escape + 2;  // the escaped character, a quote included
        if (from > quote) quote = text.find('"', from);
    }
}

// The shape of JSON text, read before anything is built. Exact depth for
// valid JSON; text that is not JSON fails the parse whatever this says.
JsonShape json_shape(std::string_view text) {
    std::size_t depth = 0, deepest = 0, values = 1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            i = closing_quote(text, i + 1);
            if (i == std::string_view::npos) break;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
            ++values;
        } else if (c == ',') {
            ++values;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return {deepest, values};
}

// Long strings without escapes or control characters, such as the Base64 of a
// print job, are the one place where the JSON reader is slow: it builds them
// a character at a time. Such strings (values, not member names) are cut out
// of the text before it is read and put back into the document after, with
// one copy each. What the reader would refuse in them (invalid UTF-8) keeps
// them in the text, so the outcome is the reader's own.
constexpr std::size_t kLongString = 4096;
constexpr std::string_view kCutMark = "\\u0000\\u0001kelv-cut-";  // as it stands in JSON text

// Whether a string's content holds no control character and is valid UTF-8,
// as the reader would take it whole. Eight bytes at a time while they are
// printable ASCII.
bool plain_content(std::string_view content) {
    constexpr std::uint64_t kHighBits = 0x8080808080808080, kSpaces = 0x2020202020202020;
    std::size_t i = 0;
    while (i < content.size()) {
        if (content.size() - i >= 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, content.data() + i, 8);
            // A byte from 0x80 has its high bit set; a byte below 0x20 (the
            // lowest of them, when there are several) borrows into its own.
            if (((word | (word - kSpaces)) & kHighBits) == 0) {
                i += 8;
                continue;
            }
        }
        const unsigned char c = static_cast<unsigned char>(content[i]);
        if (c < 0x20) return false;
        if (c < 0x80) {
            ++i;
            continue;
        }
        const Decoded d = decode_one(content.substr(i));
        if (!d.valid) return false;
        i += d.length;
    }
    return true;
}

// The contents of the long plain string values of text (which holds no NUL).
std::vector<std::string_view> long_plain_strings(std::string_view text) {
    std::vector<std::string_view> found;
    for (std::size_t i = text.find('"'); i != std::string_view::npos; i = text.find('"', i + 1)) {
        const std::size_t start = i + 1;
        bool escaped = false;
        const std::size_t end = closing_quote(text, start, &escaped);
        if (end == std::string_view::npos) break;  // never closed: the reader says so
        i = end;
        if (escaped || end - start < kLongString) continue;
        std::size_t next = end + 1;
        while (next < text.size() && (text[next] == ' ' || text[next] == '\t' || text[next] == '\n' || text[next] == '\r'))
            ++next;
        if (next < text.size() && text[next] == ':') continue;  // a member name
        const std::string_view content = text.substr(start, end - start);
        if (plain_content(content)) found.push_back(content);
    }
    return found;
}

// Where the cut strings go back: every marker left in value, with the index
// of its string. (Depth is bounded by kJsonMaxDepth, checked before.)
void find_marks(nlohmann::json& value, std::size_t cut_count, std::vector<std::pair<nlohmann::json*, std::size_t>>& marks) {
    constexpr std::string_view kMark("\0\1kelv-cut-", 11);  // the mark as read
    if (value.is_string()) {
        const std::string_view text = value.get_ref<const std::string&>();
        if (!text.starts_with(kMark)) return;
        std::size_t index = cut_count;
        const std::string_view number = text.substr(kMark.size());
        std::from_chars(number.data(), number.data() + number.size(), index);
        if (index < cut_count) marks.emplace_back(&value, index);
    } else if (value.is_structured()) {
        for (auto& item : value) find_marks(item, cut_count, marks);
    }
}

// owned, when given, holds the whole text the cut strings point into; its
// room goes to the longest of them, the others are copied.
nlohmann::json parse_cutting_long_strings(std::string_view text, std::string* owned) {
    const auto cut = long_plain_strings(text);
    // Only the escape \u0000 makes a NUL character, and the mark starts with
    // one: a text without it holds no string that reads as a mark.
    if (cut.empty() || text.find("\\u0000") != std::string_view::npos) return nlohmann::json::parse(text, nullptr, false);
    std::string shortened;
    std::size_t from = 0;
    for (std::size_t i = 0; i < cut.size(); ++i) {
        const std::size_t at = static_cast<std::size_t>(cut[i].data() - text.data());
        shortened.append(text.substr(from, at - from));
        shortened.append(kCutMark);
        shortened.append(std::to_string(i));
        from = at + cut[i].size();
    }
    shortened.append(text.substr(from));
    nlohmann::json value = nlohmann::json::parse(shortened, nullptr, false);
    if (value.is_discarded()) return value;

    std::vector<std::pair<nlohmann::json*, std::size_t>> marks;
    find_marks(value, cut.size(), marks);
    // Each cut string is marked once, so a mark's string is used once.
    const auto longest = std::ranges::max_element(
        marks, [&](const auto& a, const auto& b) { return cut[a.second].size() < cut[b.second].size(); });
    for (auto mark = marks.begin(); mark != marks.end(); ++mark)
        if (!owned || mark != longest) *mark->first = std::string(cut[mark->second]);
    if (owned && longest != marks.end()) {
        // Last: the views into owned are spent once it is cut down.
        const std::string_view kept = cut[longest->second];
        owned->erase(0, static_cast<std::size_t>(kept.data() - owned->data()));
        owned->resize(kept.size());
        *longest->first = std::move(*owned);
    }
    return value;
}

nlohmann::json parse_outside_json_into(std::string_view text, std::size_t max_values, std::string* owned) {
    // The reader takes a NUL byte for the end of the text; JSON never holds
    // one, even in a string.
    if (text.find('\0') != std::string_view::npos) return nlohmann::json(nlohmann::json::value_t::discarded);
    const JsonShape shape = json_shape(text);
    if (shape.depth > kJsonMaxDepth || shape.values > max_values)
        return nlohmann::json(nlohmann::json::value_t::discarded);
    return parse_cutting_long_strings(text, owned);
}

}  // namespace

nlohmann::json parse_outside_json(std::string_view text, std::size_t max_values) {
    return parse_outside_json_into(text, max_values, nullptr);
}

nlohmann::json parse_outside_json_consuming(std::string&& text, std::size_t max_values) {
    return parse_outside_json_into(text, max_values, &text);
}

}  // namespace kelv
