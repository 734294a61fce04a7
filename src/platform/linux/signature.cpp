/*
 * Verifies an ECDSA P-256 signature with OpenSSL: the key is parsed, its curve checked, then the
 * message hashed and compared in one call. Each failure on the way gives false.
 */
#include "platform/signature.hpp"

#include <memory>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace kelv::platform {

bool ecdsa_p256_sha256_verify(std::span<const std::byte> public_key, std::string_view message,
                              std::span<const std::byte> signature) {
    // d2i_PUBKEY moves this pointer past what it parsed, so bytes left after the key show as a
    // mismatch below.
    const auto* der = reinterpret_cast<const unsigned char*>(public_key.data());
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        d2i_PUBKEY(nullptr, &der, static_cast<long>(public_key.size())), EVP_PKEY_free);
    // The whole text must be the key, and the key a P-256 one.
    if (!key || der != reinterpret_cast<const unsigned char*>(public_key.data()) + public_key.size()) return false;
    // "EC" alone would also admit curves such as P-384.
    char curve[64] = {};
    if (!EVP_PKEY_is_a(key.get(), "EC") ||
        !EVP_PKEY_get_utf8_string_param(key.get(), "group", curve, sizeof curve, nullptr) ||
        std::string_view(curve) != "prime256v1")
        return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) return false;
    // Errors can come back negative, so only 1 counts as a match.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace kelv::platform
