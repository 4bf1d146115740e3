#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/simd_mining/pow_types.hpp"
#include "core/types/hash.hpp"

namespace varnholt {

// The hashing kernels: the scalar chain everywhere, then each architecture's
// vector tiers, narrowest first (EightLane and Wide on x86-64, Neon on 64-bit
// ARM). A tier of the other architecture is never supported.
enum class MiningTier { Scalar, EightLane, Wide, Neon };

[[nodiscard]] std::string_view tier_name(MiningTier tier);
// Nonces per batch of the tier's kernel (for the AVX2 tier, of the kernel it uses).
[[nodiscard]] std::size_t tier_batch_size(MiningTier tier);

// True when this processor can run the tier at all.
[[nodiscard]] bool tier_supported(MiningTier tier);

// The tier the miner uses: the widest one the processor supports whose
// kernel agrees with the scalar chain. Decided on first use (each SIMD kernel
// runs a short chain against the scalar one; a kernel that disagrees is
// dropped with one line on standard error), then kept for the process.
[[nodiscard]] MiningTier mining_tier();

// Makes the miner use a narrower supported tier, for tests and benchmarks.
// Returns false, changing nothing, for a tier the processor cannot run.
// Not for use while mining threads run.
bool force_mining_tier(MiningTier tier);

// The AVX2 tier's two kernels: SixteenLane, generated assembly that hashes
// two groups of eight lanes together with its registers allocated by hand,
// and EightLane, the intrinsic kernel, its reference and fallback. The tier
// keeps its name, eight_lane, whichever it uses.
enum class Avx2Kernel { SixteenLane, EightLane };

[[nodiscard]] std::string_view avx2_kernel_name(Avx2Kernel kernel);
[[nodiscard]] std::size_t avx2_kernel_lanes(Avx2Kernel kernel);

// The kernel the AVX2 tier uses: the sixteen-lane one when it agrees with
// the scalar chain (a kernel that disagrees is dropped with one line on
// standard error), else the eight-lane one. Decided on first use and kept.
[[nodiscard]] Avx2Kernel avx2_kernel();

// Makes the AVX2 tier use `kernel`, for tests and benchmarks; false,
// changing nothing, on a processor without AVX2. Not for use while mining
// threads run.
bool force_avx2_kernel(Avx2Kernel kernel);

namespace detail {
// Hashes the first tier_batch_size(tier) nonces with that tier's kernel;
// nothing when `abandon` was set before the chains were done.
[[nodiscard]] std::vector<PowResult> mine_tier_with_rehashes(
    MiningTier tier, const Hash& mining_input, std::span<const std::uint64_t> nonces,
    std::uint64_t rehashes, const std::atomic<bool>* abandon = nullptr);
// The same with one of the AVX2 kernels, whichever the tier uses.
[[nodiscard]] std::vector<PowResult> mine_avx2_kernel_with_rehashes(
    Avx2Kernel kernel, const Hash& mining_input, std::span<const std::uint64_t> nonces,
    std::uint64_t rehashes, const std::atomic<bool>* abandon = nullptr);
}  // namespace detail

// Runs the tier's kernel on a short chain for every lane of one batch and
// compares it with the scalar chain.
[[nodiscard]] bool kernel_agrees_with_scalar(MiningTier tier);
// The same for one AVX2 kernel; false without AVX2.
[[nodiscard]] bool avx2_kernel_agrees_with_scalar(Avx2Kernel kernel);

}  // namespace varnholt
