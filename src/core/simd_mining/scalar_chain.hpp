#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "core/simd_mining/pow_types.hpp"
#include "core/types/hash.hpp"

namespace varnholt {

// The proof of work of one nonce: BLAKE3 of (input, nonce little-endian), then
// POW_ITERATIONS re-hashes of the previous 32-byte hash.
[[nodiscard]] Hash pow_hash(const Hash& mining_input, std::uint64_t nonce);

namespace detail {
// pow_hash with a chosen number of re-hashes, so tests can cross-check the
// paths on short chains; the miner always uses POW_ITERATIONS.
[[nodiscard]] Hash pow_hash_with_rehashes(const Hash& mining_input, std::uint64_t nonce,
                                          std::uint64_t rehashes);
// The same, giving up once `abandon` is set: nothing then.
[[nodiscard]] std::optional<Hash> pow_hash_unless_abandoned(const Hash& mining_input,
                                                            std::uint64_t nonce,
                                                            std::uint64_t rehashes,
                                                            const std::atomic<bool>* abandon);
}  // namespace detail

}  // namespace varnholt
