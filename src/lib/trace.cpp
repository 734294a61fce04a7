#include "lib/trace.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/text.hpp"

namespace kelv {
namespace {

std::function<void(std::string_view)> sink;
std::atomic<bool> on{false};
std::mutex secrets_lock;
std::vector<std::string> secrets;

// Short secrets would blank out ordinary text; the member and parameter
// rules below still catch them where the sets carry them.
constexpr std::size_t kShortestMaskedSecret = 4;
constexpr std::string_view kMask = "***";
// Members whose values are secrets, in the sets' messages and ours.
constexpr std::array<std::string_view, 2> kSecretMembers = {"client-key", "token"};

bool is_secret_member(std::string_view name) { return std::ranges::find(kSecretMembers, name) != kSecretMembers.end(); }

// The white space JSON allows between tokens.
bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::vector<std::string> known_secrets() {
    const std::lock_guard lock(secrets_lock);
    return secrets;
}

void add_secret(std::string_view secret) {
    if (secret.size() < kShortestMaskedSecret) return;
    const std::lock_guard lock(secrets_lock);
    if (std::ranges::find(secrets, secret) == secrets.end()) secrets.emplace_back(secret);
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

bool contains_any(std::string_view text, const std::vector<std::string>& known) {
    return std::ranges::any_of(known, [text](const std::string& secret) { return text.find(secret) != text.npos; });
}

// [start, end) spans of text to show as the mask.
using Spans = std::vector<std::pair<std::size_t, std::size_t>>;

// The secrets where they occur, and token= parameters of addresses.
Spans secret_spans(std::string_view text, const std::vector<std::string>& known) {
    Spans spans;
    for (const auto& secret : known)
        for (auto at = text.find(secret); at != text.npos; at = text.find(secret, at + secret.size()))
            spans.emplace_back(at, at + secret.size());
    constexpr std::string_view kParameter = "token=";
    for (auto at = text.find(kParameter); at != text.npos; at = text.find(kParameter, at + 1)) {
        if (at > 0 && text[at - 1] != '?' && text[at - 1] != '&') continue;
        const std::size_t start = at + kParameter.size();
        std::size_t end = start;
        while (end < text.size() && text[end] != '&' && text[end] != '#' && text[end] != '"' && !is_json_space(text[end]))
            ++end;
        spans.emplace_back(start, end);
    }
    return spans;
}

// text with each span (merged where they meet) replaced by the mask, in one
// pass: a text of many spans costs no more than its length.
std::string replaced(std::string_view text, Spans spans) {
    std::ranges::sort(spans);
    std::string out;
    out.reserve(text.size());
    std::size_t shown = 0;
    for (std::size_t i = 0; i < spans.size();) {
        auto [start, end] = spans[i];
        for (++i; i < spans.size() && spans[i].first <= end; ++i) end = std::max(end, spans[i].second);
        out.append(text.substr(shown, start - shown)).append(kMask);
        shown = end;
    }
    out.append(text.substr(shown));
    return out;
}

// Whether percent-decoding text shows a secret (the caller's key in an
// address, written as %XX).
bool hides_a_secret(std::string_view text, const std::vector<std::string>& known) {
    if (text.find('%') == text.npos) return false;
    const std::string decoded = percent_decoded(text);
    return decoded != text && contains_any(decoded, known);
}

// One string as the trace shows it: secrets masked where they occur, and
// the spans given; one whose percent-decoding shows a secret is masked whole.
std::string masked_string(std::string_view text, const std::vector<std::string>& known, Spans spans = {}) {
    if (hides_a_secret(text, known)) return std::string(kMask);
    auto more = secret_spans(text, known);
    spans.insert(spans.end(), more.begin(), more.end());
    if (spans.empty()) return std::string(text);
    return replaced(text, std::move(spans));
}

// A message that is JSON: masked on its values, after unescaping, so that
// no escaping hides a member's name or a secret. The values of secret
// members are the sets' own keys and tokens: they are masked from now on.
void mask_value(nlohmann::json& value, const std::vector<std::string>& known, std::vector<std::string>& found) {
    if (value.is_string()) {
        value = masked_string(value.get_ref<const std::string&>(), known);
    } else if (value.is_array()) {
        for (auto& item : value) mask_value(item, known, found);
    } else if (value.is_object()) {
        nlohmann::json masked = nlohmann::json::object();
        for (auto& [name, member] : value.items()) {
            if (is_secret_member(name) && member.is_string()) {
                found.push_back(member.get<std::string>());
                member = std::string(kMask);
            } else {
                mask_value(member, known, found);
            }
            masked[masked_string(name, known)] = std::move(member);
        }
        value = std::move(masked);
    }
}

// "name" : "value" in text that is not JSON → "name" : "***".
Spans member_spans(std::string_view text) {
    Spans spans;
    for (const auto name : kSecretMembers) {
        std::string quoted(1, '"');
        quoted.append(name).push_back('"');
        for (std::size_t at = text.find(quoted); at != text.npos; at = text.find(quoted, at + 1)) {
            std::size_t i = at + quoted.size();
            while (i < text.size() && is_json_space(text[i])) ++i;
            if (i >= text.size() || text[i] != ':') continue;
            ++i;
            while (i < text.size() && is_json_space(text[i])) ++i;
            if (i >= text.size() || text[i] != '"') continue;
            std::size_t end = i + 1;
            while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
            spans.emplace_back(i + 1, std::min(end, text.size()));
        }
    }
    return spans;
}

void emit(std::string line) {
    if (sink) sink(line);
}

}  // namespace

void trace_start(std::function<void(std::string_view)> line_sink) {
    sink = std::move(line_sink);
    on = true;
}

bool trace_on() { return on; }

void trace_secret(std::string_view secret) {
    if (on) add_secret(secret);
}

std::string trace_masked(std::string_view text) {
    const auto known = known_secrets();
    if (!text.empty() && (text.front() == '{' || text.front() == '[')) {
        auto value = parse_outside_json(text);
        if (!value.is_discarded()) {
            std::vector<std::string> found;
            mask_value(value, known, found);
            for (const auto& secret : found) add_secret(secret);
            return json_text(value);
        }
    }
    return masked_string(text, known, member_spans(text));
}

std::string_view trace_cut(std::string_view text, std::size_t max) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A character starts at every byte that is not a continuation byte.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && characters++ == max) return text.substr(0, i);
    }
    return text;
}

void trace(std::string_view what) {
    if (!on) return;
    emit("trace: " + trace_masked(what));
}

void trace_message(std::string_view what, std::string_view message) {
    if (!on) return;
    const std::string masked = trace_masked(message);
    emit("trace: " + trace_masked(what) + " " + std::string(trace_cut(masked, kTraceMessageMax)));
}

}  // namespace kelv
