/*
 * Makes an EC key pair and produces the two texts a signature check needs: the encoded public key
 * and a signature over a message. Any OpenSSL failure throws, so a test cannot go on with an empty
 * key or signature.
 */
#include "support/signing_key.hpp"

#include <stdexcept>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "support/base64_encode.hpp"

namespace kelv::test {

SigningKey::SigningKey(std::string_view curve)
    : key_(EVP_EC_gen(std::string(curve).c_str()), EVP_PKEY_free) {
    if (!key_) throw std::runtime_error("no EC key");
}

std::string SigningKey::public_key_base64() const {
    // Starting from null makes i2d_PUBKEY allocate the buffer itself, which is why it is freed
    // below once copied.
    unsigned char* der = nullptr;
    const int length = i2d_PUBKEY(key_.get(), &der);
    if (length <= 0) throw std::runtime_error("no DER");
    std::string bytes(reinterpret_cast<char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);
    return base64_encode(bytes);
}

std::string SigningKey::sign_base64(std::string_view message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::size_t length = 0;
    if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key_.get()) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1)
        throw std::runtime_error("cannot sign");
    // The first EVP_DigestSign call gave an upper bound. A DER ECDSA signature varies by a few
    // bytes, so the second call sets length to the real size, and just that much is encoded.
    std::vector<unsigned char> signature(length);
    if (EVP_DigestSign(context.get(), signature.data(), &length, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1)
        throw std::runtime_error("cannot sign");
    return base64_encode(std::string(reinterpret_cast<char*>(signature.data()), length));
}

}  // namespace kelv::test
