// Any manifest text: the values found are what the text holds after the
// quoted key, never with a double quote in them; the rules never crash; a
// version is never newer than itself. The same text as certutil's output: a
// digest read from it has no blank and no upper-case letter. The signature
// check never crashes, passes everything without a key, and with one never
// passes the same "sig" for another version.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lib/text.hpp"
#include "update/update.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string manifest = kelv::utf8_lossy(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const char* key : {"name", "sha256", "size", "sig"}) {
        const auto value = kelv::manifest_value(manifest, key);
        if (!value) continue;
        if (value->find('"') != std::string::npos) std::abort();
        if (manifest.find("\"" + *value + "\"") == std::string::npos) std::abort();
    }
    (void)kelv::manifest_size(manifest);
    if (const auto name = kelv::manifest_value(manifest, "name")) {
        if (kelv::version_is_newer(*name, *name)) std::abort();
        if (kelv::version_is_newer(*name, "1.0.5") && kelv::version_is_newer("1.0.5", *name)) std::abort();
    }
    // The key the seed "signed" is signed with.
    static constexpr std::string_view kKey =
        "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEeDuMicESm9uSzQ3xMBh5RyXeLal9ExvTqGkyh8tFbWdpREKIFE5nredVbPS0Kzr2Dhp4g7Vi"
        "uZwD8BlAz09t6g==";
    const std::string name = kelv::manifest_value(manifest, "name").value_or("");
    std::string sha256 = kelv::manifest_value(manifest, "sha256").value_or("");
    for (char& c : sha256)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');  // as the updater reads it
    const std::uint64_t length = kelv::manifest_size(manifest);
    if (!kelv::update_signature_ok(manifest, name, length, sha256, "")) std::abort();
    if (kelv::update_signature_ok(manifest, name, length, sha256, kKey) &&
        kelv::update_signature_ok(manifest, name + "1", length, sha256, kKey))
        std::abort();
    if (const auto digest = kelv::certutil_digest(manifest)) {
        if (digest->find(' ') != std::string::npos) std::abort();
        if (std::ranges::any_of(*digest, [](char c) { return c >= 'A' && c <= 'Z'; })) std::abort();
    }
    return 0;
}
