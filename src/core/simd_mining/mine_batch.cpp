#include "core/simd_mining/mine_batch.hpp"

#include <string>

#include "core/fatal/fatal_error.hpp"
#include "core/simd_mining/kernel_choice.hpp"

namespace varnholt {

std::size_t batch_size() {
    return mining_kernel().lanes;
}

namespace detail {

std::vector<PowResult> mine_batch_with_rehashes(const Hash& mining_input,
                                                std::span<const std::uint64_t> nonces,
                                                std::uint64_t rehashes,
                                                const std::atomic<bool>* abandon) {
    const HashingKernel& kernel = mining_kernel();
    const std::size_t size = kernel.lanes;
    if (nonces.size() < size) {
        // A caller bug, never a consequence of outside input.
        fail_fatally(Error("assertion failed: nonces.len() >= " + std::to_string(size)));
    }
    return kernel.entry(mining_input, nonces, rehashes, abandon);
}

}  // namespace detail

std::vector<PowResult> mine_batch(const Hash& mining_input, std::span<const std::uint64_t> nonces,
                                  const std::atomic<bool>* abandon) {
    return detail::mine_batch_with_rehashes(mining_input, nonces, POW_ITERATIONS, abandon);
}

}  // namespace varnholt
