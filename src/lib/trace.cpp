#include "lib/trace.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <vector>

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

// The white space JSON allows between tokens.
bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// "name" : "value" → "name" : "***" (JSON strings, escapes skipped over).
void mask_members(std::string& text, std::string_view name) {
    // Appended, not concatenated: g++ 12 at -O3 sees overlapping copies in
    // the chained temporaries (-Wrestrict).
    std::string quoted(1, '"');
    quoted.append(name).push_back('"');
    for (std::size_t at = text.find(quoted); at != std::string::npos; at = text.find(quoted, at + 1)) {
        std::size_t i = at + quoted.size();
        while (i < text.size() && is_json_space(text[i])) ++i;
        if (i >= text.size() || text[i] != ':') continue;
        ++i;
        while (i < text.size() && is_json_space(text[i])) ++i;
        if (i >= text.size() || text[i] != '"') continue;
        std::size_t end = i + 1;
        while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
        text.replace(i + 1, std::min(end, text.size()) - i - 1, kMask);
    }
}

// token=value in an address → token=***.
void mask_parameter(std::string& text, std::string_view name) {
    std::string key(name);
    key.push_back('=');
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
        if (at > 0 && text[at - 1] != '?' && text[at - 1] != '&') continue;
        const std::size_t start = at + key.size();
        std::size_t end = start;
        while (end < text.size() && text[end] != '&' && text[end] != '#' && text[end] != '"' &&
               !is_json_space(text[end]))
            ++end;
        text.replace(start, end - start, kMask);
    }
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
    if (!on || secret.size() < kShortestMaskedSecret) return;
    const std::lock_guard lock(secrets_lock);
    if (std::ranges::find(secrets, secret) == secrets.end()) secrets.emplace_back(secret);
}

std::string trace_masked(std::string_view text) {
    std::string masked(text);
    {
        const std::lock_guard lock(secrets_lock);
        for (const auto& secret : secrets)
            for (std::size_t at = masked.find(secret); at != std::string::npos; at = masked.find(secret, at + kMask.size()))
                masked.replace(at, secret.size(), kMask);
    }
    for (const auto name : {"client-key", "token"}) mask_members(masked, name);
    mask_parameter(masked, "token");
    return masked;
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
