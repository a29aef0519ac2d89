/*
 * Computes a SHA-256 digest with OpenSSL's one-shot EVP_Digest; out is written only when the call
 * succeeds and yields all 32 bytes.
 */
#include "coverart/ContentDigest.h"

#include <openssl/evp.h>

namespace HV::DB {

bool contentDigest(const void* bytes, std::size_t count, ContentDigest& out) {
    // A null pointer is accepted only when count is zero.
    if (bytes == nullptr && count != 0) return false;
    ContentDigest digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes, count, digest.data(), &length, EVP_sha256(), nullptr) != 1 || length != digest.size()) {
        return false;
    }
    out = digest;
    return true;
}

}  // namespace HV::DB
