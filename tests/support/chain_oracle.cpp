/*
 * Computes the proof-of-work chain through the plain BLAKE3 hasher interface, and parses 32-byte
 * hashes from hex text.
 */
#include "support/chain_oracle.hpp"

#include <stdexcept>

#include "blake3.h"
#include "core/types/hex.hpp"

namespace varnholt::test {

Hash general_hasher_chain(const Hash& input, std::uint64_t nonce, std::uint64_t rehashes) {
    std::uint8_t message[40];
    for (std::size_t i = 0; i < 32; ++i)
        message[i] = input[i];
    // The nonce follows the input, lowest byte first: 0x0102 gives message[32] = 0x02, message[33]
    // = 0x01, then six zeros.
    for (std::size_t i = 0; i < 8; ++i)
        message[32 + i] = static_cast<std::uint8_t>(nonce >> (8 * i));
    Hash hash;
    blake3_hasher hasher;
    blake3_hasher_init(&hasher);
    blake3_hasher_update(&hasher, message, sizeof message);
    blake3_hasher_finalize(&hasher, hash.data(), hash.size());
    // Each round hashes only the previous 32-byte digest, without the nonce; with rehashes = 0 the
    // first digest is the result.
    for (std::uint64_t i = 0; i < rehashes; ++i) {
        blake3_hasher_init(&hasher);
        blake3_hasher_update(&hasher, hash.data(), hash.size());
        blake3_hasher_finalize(&hasher, hash.data(), hash.size());
    }
    return hash;
}

Hash hash_from_hex(std::string_view hex) {
    auto bytes = decode_hex(hex);
    if (!bytes || bytes->size() != 32)
        throw std::invalid_argument("not a 32-byte hex hash");
    Hash hash;
    for (std::size_t i = 0; i < 32; ++i)
        hash[i] = (*bytes)[i];
    return hash;
}

}  // namespace varnholt::test
