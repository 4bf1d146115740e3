#include "core/simd_mining/kernel_choice.hpp"

#include <atomic>

#include "core/simd_mining/scalar_chain.hpp"

namespace varnholt {
namespace {

// Long enough to pass every word through several compressions, short enough
// to cost well under a millisecond.
constexpr std::uint64_t SELF_CHECK_REHASHES = 16;

std::atomic<const HashingKernel*>& kernel_in_use() {
    static std::atomic<const HashingKernel*> kernel{kernel_choice().kernel};
    return kernel;
}

}  // namespace

bool agrees_with_scalar(const HashingKernel& kernel) {
    if (!tier_supported(kernel.tier))
        return false;
    Hash input{};
    for (std::size_t i = 0; i < input.size(); ++i)
        input[i] = static_cast<std::uint8_t>(0xA5 ^ (i * 29));
    std::vector<std::uint64_t> nonces(kernel.lanes);
    for (std::size_t k = 0; k < nonces.size(); ++k)
        nonces[k] = 0x9E3779B97F4A7C15u * (k + 1) ^ (k << 40);
    const std::vector<PowResult> results =
        kernel.entry(input, nonces, SELF_CHECK_REHASHES, nullptr);
    if (results.size() != kernel.lanes)
        return false;
    for (std::size_t k = 0; k < results.size(); ++k) {
        if (results[k].nonce != nonces[k] ||
            results[k].hash !=
                detail::pow_hash_with_rehashes(input, nonces[k], SELF_CHECK_REHASHES))
            return false;
    }
    return true;
}

KernelChoice choose_kernel(std::span<const HashingKernel> kernels, MiningTier widest) {
    KernelChoice choice;
    for (const HashingKernel& kernel : kernels) {
        if (!kernel.mines || kernel.tier > widest || !tier_supported(kernel.tier))
            continue;
        if (agrees_with_scalar(kernel)) {
            choice.kernel = &kernel;
            return choice;
        }
        choice.disagreeing.push_back(&kernel);
    }
    choice.kernel = &scalar_kernel();
    return choice;
}

const KernelChoice& kernel_choice() {
    static const KernelChoice choice = choose_kernel(hashing_kernels(), WIDEST_TIER);
    return choice;
}

const HashingKernel& mining_kernel() {
    return *kernel_in_use().load(std::memory_order_relaxed);
}

bool force_mining_kernel(const HashingKernel& kernel) {
    if (!tier_supported(kernel.tier))
        return false;
    kernel_in_use().store(&kernel, std::memory_order_relaxed);
    return true;
}

std::string disagreement_line(const HashingKernel& kernel) {
    return "self-check: the " + std::string(kernel.name) +
           " kernel disagrees with the scalar chain; not using it";
}

}  // namespace varnholt
