#pragma once
// The self-update: once per run, the service's manifest says which version it
// offers; a newer one is downloaded, its size and SHA-256 digest checked, and
// handed to the command interpreter to install silently, after which the
// application closes. Where the build carries the vendor's key, the manifest
// must also carry the vendor's signature of its version, size and digest.
// Every failure ends the attempt quietly. The transfers,
// the digest and the hand-over are the system's own programs' (curl.exe,
// certutil.exe, cmd.exe on Windows), reached through UpdateSystem.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelv {

inline constexpr std::chrono::seconds kUpdateFirstDelay{10};
inline constexpr std::chrono::milliseconds kUpdateExitDelay{800};
inline constexpr std::int64_t kUpdateRetryAfter = 86'400;  // seconds; less than this since the marker blocks
inline constexpr std::uint64_t kSmallestInstaller = 1'000'000;
inline constexpr std::string_view kUpdateMarkerFile = "update_try.txt";
inline constexpr std::string_view kDownloadedInstallerFile = "Kelv-Setup-update.exe";

// ---- The rules ----

// The value of "key" in the manifest's text: the first occurrence of the key
// in double quotes, then optional white space, a colon, optional white space
// and a string, taken up to the next double quote without unescaping.
std::optional<std::string> manifest_value(std::string_view manifest, std::string_view key);

// The installer's announced length; 0 means not checked.
std::uint64_t manifest_size(std::string_view manifest);

// Dotted decimal versions, piece by piece (a piece that is not a number
// counts as 0, a missing one too).
bool version_is_newer(std::string_view offered, std::string_view own);

bool is_sha256_text(std::string_view digest);  // 64 hexadecimal digits, lower case

// The marker's text, "name seconds": an attempt at name less than a day
// before now (or in the future) blocks another.
bool marker_blocks(std::string_view marker, std::string_view name, std::int64_t now);
std::string marker_text(std::string_view name, std::int64_t now);

// certutil's digest, from its second output line without blanks, in lower
// case; nothing without a second line.
std::optional<std::string> certutil_digest(std::string_view output);

// The line the vendor signs for a manifest, made of the values the rules
// above read from it: "kelv-update 1\n<version>\n<size>\n<digest>\n".
std::string update_signed_line(std::string_view version, std::uint64_t size, std::string_view digest);

// Whether the manifest's "sig" (Base64 of a DER ECDSA P-256 / SHA-256
// signature) signs those values with key (Base64 DER of the public key).
// Without a key, every manifest passes: a development build trusts the host.
bool update_signature_ok(std::string_view manifest, std::string_view version, std::uint64_t size,
                         std::string_view digest, std::string_view key);

// cmd.exe's one raw argument: install silently, then start the program again.
std::string update_hand_over(const std::filesystem::path& installer, const std::filesystem::path& program);

// ---- The steps ----

struct ChildOutcome {
    bool started = false;
    int exit_code = -1;
    std::string output;  // standard output
};

// What the system does for the updater. The stand-ins in tests record it.
struct UpdateSystem {
    std::function<void(std::chrono::milliseconds)> sleep;
    // Runs a program found by the system's program search, hidden, standard
    // input from the null device, and waits for it.
    std::function<ChildOutcome(const std::string& program, const std::vector<std::string>& arguments)> run;
    // Starts the command interpreter with one raw argument, hidden and
    // detached, and does not wait. False when it cannot start.
    std::function<bool(const std::string& raw_argument)> hand_over;
    std::function<std::optional<std::filesystem::path>()> data_folder;
    std::function<std::filesystem::path()> temporary_folder;
    std::function<std::expected<std::filesystem::path, std::string>()> program_path;
    std::function<std::int64_t()> now;  // seconds since 1970, UTC
    std::function<void()> request_exit;
};

// Where an attempt ended.
enum class UpdateEnd {
    no_manifest,
    not_newer,      // also: name or digest missing, or the digest not 64 hex digits
    not_signed,     // a key is set and "sig" is missing or does not verify
    tried_recently,
    download_failed,
    wrong_size,
    wrong_digest,
    no_program_path,
    no_hand_over,
    handed_over,
};

// The whole attempt, from the first delay to the exit request. update_key:
// the vendor's key (see update_signature_ok), empty for none.
UpdateEnd update_run(UpdateSystem& system, std::string_view own_version, std::string_view service_host,
                     std::string_view update_key);

}  // namespace kelv
