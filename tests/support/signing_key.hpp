#pragma once
// Throwaway ECDSA keys for tests of signature checks, made and used with
// OpenSSL directly (not through the program's code).

#include <memory>
#include <string>
#include <string_view>

typedef struct evp_pkey_st EVP_PKEY;

namespace kelv::test {

class SigningKey {
public:
    explicit SigningKey(std::string_view curve = "P-256");
    // The public half as the program takes it: Base64 of its DER.
    std::string public_key_base64() const;
    // Base64 of a DER ECDSA signature over SHA-256 of message.
    std::string sign_base64(std::string_view message) const;

private:
    std::shared_ptr<EVP_PKEY> key_;
};

}  // namespace kelv::test
