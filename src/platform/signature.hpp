#pragma once
// Checks a vendor's signature with the system's own cryptography.

#include <cstddef>
#include <span>
#include <string_view>

namespace kelv::platform {

// Whether signature is an ECDSA signature over the SHA-256 digest of
// message, made with the private half of public_key. public_key is a P-256
// key as DER SubjectPublicKeyInfo; signature is DER (the SEQUENCE of r and s
// that OpenSSL writes). Anything that cannot be read is not a signature.
bool ecdsa_p256_sha256_verify(std::span<const std::byte> public_key, std::string_view message,
                              std::span<const std::byte> signature);

}  // namespace kelv::platform
