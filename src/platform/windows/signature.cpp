/*
 * Checks an ECDSA P-256 signature over a message with the system's own cryptography. The key and
 * the signature both arrive as DER and are decoded by CryptoAPI, while hashing and verification
 * are done by BCrypt, so r and s are rearranged in between. Every failure on the way, from
 * malformed DER to a wrong signature, gives the same false.
 */
#include "platform/signature.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>

namespace kelv::platform {
namespace {

struct LocalFree_ {
    void operator()(void* memory) const { ::LocalFree(memory); }
};

struct KeyClose {
    void operator()(void* key) const { ::BCryptDestroyKey(static_cast<BCRYPT_KEY_HANDLE>(key)); }
};

// What the system decodes from DER, freed with LocalFree.
template <class Decoded>
std::unique_ptr<Decoded, LocalFree_> decode(LPCSTR type, std::span<const std::byte> der) {
    // The system allocates one block for the structure and what its pointers refer to, so the key
    // and number blobs are valid only while the returned pointer lives.
    void* decoded = nullptr;
    DWORD size = 0;
    if (!::CryptDecodeObjectEx(X509_ASN_ENCODING, type, reinterpret_cast<const BYTE*>(der.data()),
                               static_cast<DWORD>(der.size()), CRYPT_DECODE_ALLOC_FLAG, nullptr, &decoded, &size))
        return nullptr;
    return std::unique_ptr<Decoded, LocalFree_>(static_cast<Decoded*>(decoded));
}

// One of r and s as BCrypt wants it: 32 bytes, big-endian. CryptoAPI hands
// them over little-endian, without leading zeros.
bool put_big_endian(const CRYPT_UINT_BLOB& number, BYTE* out) {
    // In little-endian order the high zeros sit at the end. A 33-byte blob whose last byte is 0
    // counts as 32 and still fits.
    DWORD length = number.cbData;
    while (length > 0 && number.pbData[length - 1] == 0) --length;
    if (length > 32) return false;
    std::memset(out, 0, 32);
    // The lowest byte goes last: the one-byte number 5 becomes 31 zeros followed by 5.
    for (DWORD i = 0; i < length; ++i) out[31 - i] = number.pbData[i];
    return true;
}

}  // namespace

bool ecdsa_p256_sha256_verify(std::span<const std::byte> public_key, std::string_view message,
                              std::span<const std::byte> signature) {
    // An elliptic-curve key whose parameters name P-256 (the DER of its
    // object identifier, 1.2.840.10045.3.1.7).
    static constexpr BYTE kP256[] = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
    const auto info = decode<CERT_PUBLIC_KEY_INFO>(X509_PUBLIC_KEY_INFO, public_key);
    // The length is compared first, so memcmp cannot read past the parameters.
    if (!info || std::strcmp(info->Algorithm.pszObjId, szOID_ECC_PUBLIC_KEY) != 0 ||
        info->Algorithm.Parameters.cbData != sizeof kP256 ||
        std::memcmp(info->Algorithm.Parameters.pbData, kP256, sizeof kP256) != 0)
        return false;
    BCRYPT_KEY_HANDLE handle = nullptr;
    if (!::CryptImportPublicKeyInfoEx2(X509_ASN_ENCODING, info.get(), 0, nullptr, &handle)) return false;
    // Owns the imported key from here on, so every later return destroys it; handle stays usable
    // until then.
    const std::unique_ptr<void, KeyClose> key(handle);

    const auto numbers = decode<CERT_ECC_SIGNATURE>(X509_ECC_SIGNATURE, signature);
    // BCrypt takes the signature as r in the first 32 bytes and s in the last 32, without any DER
    // around them.
    std::array<BYTE, 64> raw{};
    if (!numbers || !put_big_endian(numbers->r, raw.data()) || !put_big_endian(numbers->s, raw.data() + 32))
        return false;

    BCRYPT_ALG_HANDLE sha256 = nullptr;
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&sha256, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) return false;
    std::array<BYTE, 32> digest{};
    const NTSTATUS hashed = ::BCryptHash(sha256, nullptr, 0, reinterpret_cast<PUCHAR>(const_cast<char*>(message.data())),
                                         static_cast<ULONG>(message.size()), digest.data(), digest.size());
    ::BCryptCloseAlgorithmProvider(sha256, 0);
    if (!BCRYPT_SUCCESS(hashed)) return false;
    return BCRYPT_SUCCESS(
        ::BCryptVerifySignature(handle, nullptr, digest.data(), digest.size(), raw.data(), raw.size(), 0));
}

}  // namespace kelv::platform
