#pragma once
// The wire trace of kelv-cli --trace: one line per network step, for people
// who need to see what went over the wire when a set misbehaves. Off unless
// kelv-cli turns it on; the window never does. Client keys and tokens never
// appear in it: the keys a caller passed are masked wherever they occur, and
// so are the values of "client-key" and "token" members and token= query
// parameters, which carry the ones the sets hand out; those are masked
// wherever they occur from then on. A message that is JSON is masked on its
// parsed values, whatever its escaping, and shown as JSON written anew; a
// string (or a line) whose percent-decoding shows a secret is masked whole.
// Masking costs time in proportion to the text, however many secrets it
// holds.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace kelv {

inline constexpr std::size_t kTraceMessageMax = 300;  // characters of a message shown

// Turns the trace on; each line (without its line break) goes to sink, which
// may be called from any thread. Once, before any command runs.
void trace_start(std::function<void(std::string_view line)> sink);
bool trace_on();

// A step: "trace: " + what, masked.
void trace(std::string_view what);
// A message: "trace: " + what + " " + the message masked, then cut to
// kTraceMessageMax characters.
void trace_message(std::string_view what, std::string_view message);
// A secret to mask from now on (a client key or token a caller passed).
void trace_secret(std::string_view secret);

// What the trace shows of text: the secrets and the secret-carrying members
// and parameters replaced with "***".
std::string trace_masked(std::string_view text);
// The first max characters of UTF-8 text, never a character cut in two.
std::string_view trace_cut(std::string_view text, std::size_t max);

}  // namespace kelv
