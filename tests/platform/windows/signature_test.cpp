#include "platform/signature.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/base64.hpp"

namespace kelv::platform {
namespace {

// Made once with the openssl tool: a P-256 key, and its signature
// (openssl dgst -sha256 -sign) of an update line; a P-384 key and its
// signature of the same line. Both of the P-256 signature's numbers have a
// leading zero byte in DER.
constexpr std::string_view kKey =
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEeDuMicESm9uSzQ3xMBh5RyXeLal9ExvTqGkyh8tFbWdpREKIFE5nredVbPS0Kzr2Dhp4g7ViuZwD"
    "8BlAz09t6g==";
constexpr std::string_view kSignature =
    "MEYCIQCW1zepli+cOndclD0Q9cEXRmBOGKbKwRMyDqqCisJGEgIhAKdQnNPPiq9SywgpQbWjYxxsyvAiq2f3C0PdFVgTnFuw";
constexpr std::string_view kKeyP384 =
    "MHYwEAYHKoZIzj0CAQYFK4EEACIDYgAEojpolpnW7uqUR9yubqR/zy02oRw0ry7krX8nbFzvq8EhEt37xGaUNcMFmpeCMoS40VriUONbu1RRlD/"
    "t6SA9fixUQKBNKA2ExJrJQCdizux8MWSQ8V/4/uBUJXPv/0gs";
constexpr std::string_view kSignatureP384 =
    "MGQCMA17Vk2V9dgxNGa4UXpWtPzd+L3r1x9aVIR5tDqlBeuY/InjuJB4suO+pJGlObZ2pAIwHZaYdBeod/MMh62jh2+YA5wjVFULO1qBLpl7N/hU7Z8g"
    "FsRAWZI36Kva31FDAqxQ";
const std::string kLine =
    "kelv-update 1\n1.0.6\n1000000\n0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\n";

std::vector<std::byte> bytes(std::string_view base64) { return base64_decode(base64).value(); }

TEST(Signature, BCryptChecksTheVendorsSignature) {
    auto flipped = bytes(kSignature);
    flipped[20] ^= std::byte{1};
    auto truncated = bytes(kSignature);
    truncated.pop_back();
    auto wrong_key = bytes(kKey);
    wrong_key.back() ^= std::byte{1};  // a point off the curve
    struct Case {
        const char* what;
        std::vector<std::byte> key;
        std::string message;
        std::vector<std::byte> signature;
        bool ok;
    };
    const Case cases[] = {
        {"good", bytes(kKey), kLine, bytes(kSignature), true},
        {"another line", bytes(kKey), kLine + " ", bytes(kSignature), false},
        {"a changed signature", bytes(kKey), kLine, flipped, false},
        {"a truncated signature", bytes(kKey), kLine, truncated, false},
        {"no signature", bytes(kKey), kLine, {}, false},
        {"a key that is no point", wrong_key, kLine, bytes(kSignature), false},
        {"no key", {}, kLine, bytes(kSignature), false},
        {"a P-384 key", bytes(kKeyP384), kLine, bytes(kSignatureP384), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ecdsa_p256_sha256_verify(c.key, c.message, c.signature), c.ok);
    }
}

}  // namespace
}  // namespace kelv::platform
