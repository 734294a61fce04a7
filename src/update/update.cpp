/*
 * Looks for a newer release, downloads its installer and hands it over to be run. update_run
 * drives the whole from top to bottom and ends at the first step that fails, with a value naming
 * that step. The version name, size and digest it reads from the manifest feed the later steps:
 * version, signature, retry marker, file length, hash. The order matters: the manifest is judged
 * before anything is written to disk, and the hand-over comes only after the downloaded file's
 * hash has matched.
 */
#include "update/update.hpp"

#include <algorithm>
#include <fstream>
#include <system_error>

#include "lib/base64.hpp"
#include "lib/text.hpp"
#include "platform/signature.hpp"

namespace kelv {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kManifestLimit = "20";
constexpr std::string_view kInstallerLimit = "600";

// What isspace() takes for space in the C locale, whatever the locale is.
bool is_c_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// An unsigned 64-bit decimal number, all of text, an optional "+" first.
std::optional<std::uint64_t> read_u64(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Asks before multiplying whether value * 10 + digit would pass the 64-bit maximum. After
        // 1844674407370955161 a digit 5 gives exactly the maximum and is taken; a digit 6 lowers
        // the bound to 1844674407370955160, so the text is refused.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// The pieces are views into text and must not outlive it. Empty ones are kept: "1..2" gives "1",
// "" and "2", and an empty text gives one empty piece.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    for (;;) {
        const auto at = text.find(separator);
        pieces.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return pieces;
        text.remove_prefix(at + 1);
    }
}

std::string lower_ascii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// -f turns an HTTP error status into a non-zero exit code, by which update_run tells a failed
// fetch. The limit is in seconds.
std::vector<std::string> curl_arguments(std::string_view limit) {
    return {"-fsS", "--proto", "=https", "--max-redirs", "0", "--max-time", std::string(limit)};
}

void remove_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

std::optional<std::string> read_small_file(const fs::path& path) {
    std::error_code error;
    if (!fs::is_regular_file(path, error)) return std::nullopt;
    try {
        std::ifstream file(path, std::ios::binary);
        if (!file) return std::nullopt;
        constexpr std::size_t kLongestMarker = 4096;  // a name and a number
        std::string text(kLongestMarker, '\0');
        file.read(text.data(), static_cast<std::streamsize>(text.size()));
        text.resize(static_cast<std::size_t>(file.gcount()));
        return text;
    } catch (const std::ios_base::failure&) {
        return std::nullopt;
    }
}

}  // namespace

// A plain text search, not a JSON parser: the first place where the quoted key stands decides, at
// any depth. The value runs to the next quote, with backslashes left as they are. {"name" : "1.4"}
// gives 1.4 for name, while {"name": 14} gives nothing.
std::optional<std::string> manifest_value(std::string_view manifest, std::string_view key) {
    // Appended, not concatenated: g++ 12 at -O3 sees overlapping copies in
    // the chained temporaries (-Wrestrict).
    std::string quoted(1, '"');
    quoted.append(key).push_back('"');
    const auto at = manifest.find(quoted);
    if (at == std::string_view::npos) return std::nullopt;
    std::size_t i = at + quoted.size();
    while (i < manifest.size() && is_c_space(manifest[i])) ++i;
    if (i >= manifest.size() || manifest[i] != ':') return std::nullopt;
    ++i;
    while (i < manifest.size() && is_c_space(manifest[i])) ++i;
    if (i >= manifest.size() || manifest[i] != '"') return std::nullopt;
    const auto end = manifest.find('"', i + 1);
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(manifest.substr(i + 1, end - i - 1));
}

// Zero means no usable size, and update_run then skips the comparison with the file's length. A
// string value that is not a number gives zero without the other form being tried.
std::uint64_t manifest_size(std::string_view manifest) {
    if (const auto text = manifest_value(manifest, "size"); text && !text->empty()) return read_u64(*text).value_or(0);
    // A number rather than a string: the digits after the first "size":.
    constexpr std::string_view kKey = "\"size\":";
    const auto at = manifest.find(kKey);
    if (at == std::string_view::npos) return 0;
    std::string_view rest = manifest.substr(at + kKey.size());
    rest = rest.substr(0, rest.find(kKey));
    while (!rest.empty() && is_c_space(rest.front())) rest.remove_prefix(1);
    // When the text ends with the digits the search gives npos, which min() turns into the whole
    // rest.
    const auto digits = std::min(rest.size(), rest.find_first_not_of("0123456789"));
    return read_u64(rest.substr(0, digits)).value_or(0);
}

// Compares number by number, not as text, with missing numbers as 0: 1.10 is newer than 1.9, and
// 1.2 is not newer than 1.2.0. A piece that is not a number counts as 0 too.
bool version_is_newer(std::string_view offered, std::string_view own) {
    const auto numbers = [](std::string_view version) {
        std::vector<std::uint64_t> values;
        for (const auto piece : split(version, '.')) values.push_back(read_u64(trim_white_space(piece)).value_or(0));
        return values;
    };
    const auto a = numbers(offered), b = numbers(own);
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        const std::uint64_t x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
        if (x != y) return x > y;
    }
    return false;
}

// Lower case only, the form certutil_digest gives as well, so update_run can compare the two as
// plain strings.
bool is_sha256_text(std::string_view digest) {
    return digest.size() == 64 &&
           std::ranges::all_of(digest, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool marker_blocks(std::string_view marker, std::string_view name, std::int64_t now) {
    std::vector<std::string_view> pieces;
    for (std::size_t i = 0; i < marker.size();) {
        while (i < marker.size() && is_c_space(marker[i])) ++i;
        const std::size_t start = i;
        while (i < marker.size() && !is_c_space(marker[i])) ++i;
        if (i > start) pieces.push_back(marker.substr(start, i - start));
    }
    if (pieces.size() < 2 || pieces[0] != name) return false;
    const auto then = read_u64(pieces[1]);
    if (!then) return false;
    const auto current = static_cast<std::uint64_t>(std::max<std::int64_t>(now, 0));
    // A time ahead of the clock counts as now, since the unsigned subtraction would wrap round:
    // 1000 against a current 900 gives 0 passed, against 1600 it gives 600.
    const std::uint64_t passed = *then > current ? 0 : current - *then;
    return passed < static_cast<std::uint64_t>(kUpdateRetryAfter);
}

std::string marker_text(std::string_view name, std::int64_t now) {
    return std::string(name) + " " + std::to_string(std::max<std::int64_t>(now, 0));
}

std::optional<std::string> certutil_digest(std::string_view output) {
    // certutil prints a heading first and the digest on the second line, in some versions with
    // spaces between the bytes: "AB 0f" becomes "ab0f".
    const auto lines = split(output, '\n');
    if (lines.size() < 2) return std::nullopt;
    std::string_view line = lines[1];
    // A line's end is the line feed; a carriage return before it goes too.
    if (line.ends_with('\r') && lines.size() > 2) line.remove_suffix(1);
    std::string digest;
    for (const char c : line)
        if (c != ' ') digest += c;
    return lower_ascii(std::move(digest));
}

// The signature is made over these exact bytes, so a signer must build them the same way: four
// lines, each ended by a line feed. Version 2.1 of 700000 bytes gives "kelv-update 1", "2.1",
// "700000" and the digest; a manifest without a usable size has 0 there.
std::string update_signed_line(std::string_view version, std::uint64_t size, std::string_view digest) {
    std::string line = "kelv-update 1\n";
    line.append(version).append("\n").append(std::to_string(size)).append("\n").append(digest).append("\n");
    return line;
}

bool update_signature_ok(std::string_view manifest, std::string_view version, std::uint64_t size,
                         std::string_view digest, std::string_view key) {
    if (key.empty()) return true;
    const auto public_key = base64_decode(key);
    const auto text = manifest_value(manifest, "sig");
    if (!public_key || !text || text->empty()) return false;
    const auto signature = base64_decode(*text);
    return signature &&
           platform::ecdsa_p256_sha256_verify(*public_key, update_signed_line(version, size, digest), *signature);
}

// Arguments for cmd: with more than two quotes after /C it strips the outermost pair, which leaves
// the inner ones around the paths. start takes its first quoted argument as a window title, hence
// the empty one, and & goes on to it whatever exit code the installer gave.
std::string update_hand_over(const fs::path& installer, const fs::path& program) {
    return "/C \"\"" + path_utf8(installer) + "\" /S & start \"\" \"" + path_utf8(program) + "\"\"";
}

UpdateEnd update_run(UpdateSystem& system, std::string_view own_version, std::string_view service_host,
                     std::string_view update_key) {
    system.sleep(kUpdateFirstDelay);
    const std::string folder = "https://" + std::string(service_host) + "/download/";

    std::vector<std::string> arguments = curl_arguments(kManifestLimit);
    arguments.push_back(folder + "version.json");
    const ChildOutcome fetched = system.run("curl.exe", arguments);
    if (!fetched.started || fetched.exit_code != 0) return UpdateEnd::no_manifest;
    const std::string manifest = utf8_lossy(fetched.output);

    const auto name = manifest_value(manifest, "name");
    auto digest = manifest_value(manifest, "sha256");
    if (!name || !digest) return UpdateEnd::not_newer;
    *digest = lower_ascii(std::move(*digest));
    const std::uint64_t size = manifest_size(manifest);
    if (!version_is_newer(*name, own_version) || !is_sha256_text(*digest)) return UpdateEnd::not_newer;
    // Before anything is written or fetched: the size and digest checked
    // below are then the vendor's.
    if (!update_signature_ok(manifest, *name, size, *digest, update_key)) return UpdateEnd::not_signed;

    // The marker is written before the download, so an attempt that fails later still holds back
    // the same version until kUpdateRetryAfter has passed. Without a data folder the update goes
    // on with no marker.
    if (const auto data = system.data_folder()) {
        const fs::path marker = *data / kUpdateMarkerFile;
        const std::int64_t now = system.now();
        if (const auto text = read_small_file(marker); text && marker_blocks(*text, *name, now))
            return UpdateEnd::tried_recently;
        std::error_code ignored;
        fs::create_directories(*data, ignored);
        try {
            std::ofstream(marker, std::ios::binary | std::ios::trunc) << marker_text(*name, now);
        } catch (const std::ios_base::failure&) {
            // A marker that cannot be written changes nothing now.
        }
    }

    const fs::path installer = system.temporary_folder() / kDownloadedInstallerFile;
    // A file left by an earlier run goes first, so that it is not measured and hashed in place of
    // this download.
    remove_quietly(installer);
    arguments = curl_arguments(kInstallerLimit);
    const std::string installer_text = path_utf8(installer);
    arguments.insert(arguments.end(), {"-o", installer_text, folder + "Kelv-Setup.exe"});
    if (const ChildOutcome downloaded = system.run("curl.exe", arguments);
        !downloaded.started || downloaded.exit_code != 0) {
        remove_quietly(installer);
        return UpdateEnd::download_failed;
    }

    std::error_code error;
    const std::uintmax_t length = fs::file_size(installer, error);
    if (error || length < kSmallestInstaller || (size != 0 && size != length)) {
        remove_quietly(installer);
        return UpdateEnd::wrong_size;
    }

    const ChildOutcome hashed = system.run("certutil.exe", {"-hashfile", installer_text, "SHA256"});
    const auto reported = hashed.started ? certutil_digest(utf8_lossy(hashed.output)) : std::nullopt;
    if (!reported || *reported != *digest) {
        remove_quietly(installer);
        return UpdateEnd::wrong_digest;
    }

    const auto program = system.program_path();
    if (!program) return UpdateEnd::no_program_path;
    // The program asks to exit only once the hand-over has succeeded; otherwise it keeps running.
    if (!system.hand_over(update_hand_over(installer, *program))) return UpdateEnd::no_hand_over;
    system.sleep(kUpdateExitDelay);
    system.request_exit();
    return UpdateEnd::handed_over;
}

}  // namespace kelv
