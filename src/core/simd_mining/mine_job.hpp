#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "core/simd_mining/found.hpp"
#include "core/simd_mining/pow_types.hpp"
#include "core/types/hash.hpp"

namespace varnholt {

// Started nonces between two yields of a mining worker.
inline constexpr std::uint64_t YIELD_EVERY_NONCES = 10'000;

// Searches random nonces on `thread_count` workers (0: as many as the machine
// runs in parallel; 1: on the calling thread) until one result meets the block
// or the share target, or until `stop_flag` is set. Every started nonce is
// added to `hash_counter` before it is hashed. Returns after every worker has
// ended, with the first hit or with nothing when stopped.
[[nodiscard]] std::optional<Found> mine_job(const Hash& mining_input, const Hash& block_target,
                                            const std::optional<Hash>& share_target,
                                            std::uint64_t thread_count,
                                            const std::atomic<bool>& stop_flag,
                                            std::atomic<std::uint64_t>& hash_counter);

namespace detail {

// How a worker hashes one batch: the production path is mine_batch; tests put
// in shorter chains or hand-made results.
struct BatchHasher {
    std::size_t batch_size = 0;
    std::function<std::vector<PowResult>(const Hash&, std::span<const std::uint64_t>)> hash_batch;
};

[[nodiscard]] BatchHasher production_batch_hasher();

[[nodiscard]] std::optional<Found> mine_job_with(const BatchHasher& hasher,
                                                 const Hash& mining_input, const Hash& block_target,
                                                 const std::optional<Hash>& share_target,
                                                 std::uint64_t thread_count,
                                                 const std::atomic<bool>& stop_flag,
                                                 std::atomic<std::uint64_t>& hash_counter);

}  // namespace detail

}  // namespace varnholt
