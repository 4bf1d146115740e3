#pragma once

#include <span>
#include <string>
#include <vector>

#include "core/simd_mining/hashing_kernels.hpp"
#include "core/simd_mining/mining_tier.hpp"

namespace varnholt {

// Runs the kernel on a short chain for every lane of one batch and compares
// it with the scalar chain; false when this processor cannot run it.
[[nodiscard]] bool agrees_with_scalar(const HashingKernel& kernel);

// What the self-check found: the kernel to mine with, and the kernels tried
// before it that disagreed with the scalar chain, in the order tried.
struct KernelChoice {
    const HashingKernel* kernel = nullptr;
    std::vector<const HashingKernel*> disagreeing;
};

// The self-check: the first of `kernels` that is mined with, whose tier this
// processor supports and is `widest` or narrower, and that agrees with the
// scalar chain; the scalar chain when none does.
[[nodiscard]] KernelChoice choose_kernel(std::span<const HashingKernel> kernels, MiningTier widest);

// The miner's own choice, among every kernel of every tier: made on the
// first call (each kernel tried costs well under a millisecond), then kept
// for the process. Whoever starts the miner logs what it found.
[[nodiscard]] const KernelChoice& kernel_choice();

// The kernel mine_batch hashes with: the miner's choice, unless a test or a
// benchmark forced another.
[[nodiscard]] const HashingKernel& mining_kernel();

// Makes mine_batch hash with `kernel`, for tests and benchmarks; false,
// changing nothing, for a kernel this processor cannot run. Not for use
// while mining threads run.
bool force_mining_kernel(const HashingKernel& kernel);

// The line that says the self-check dropped `kernel`.
[[nodiscard]] std::string disagreement_line(const HashingKernel& kernel);

}  // namespace varnholt
