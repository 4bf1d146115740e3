#include "core/simd_mining/hashing_kernels.hpp"

#include <array>

#include "core/simd_mining/eight_lane_chain.hpp"
#include "core/simd_mining/mine_batch.hpp"
#include "core/simd_mining/neon_lane_chain.hpp"
#include "core/simd_mining/scalar_chain.hpp"
#include "core/simd_mining/sixteen_lane_chain.hpp"
#include "core/simd_mining/wide_lane_chain.hpp"

namespace varnholt {
namespace {

// A vector kernel's fixed-width lanes as a batch's results.
template <std::size_t Lanes, auto Mine>
std::vector<PowResult> lanes_of(const Hash& input, std::span<const std::uint64_t> nonces,
                                std::uint64_t rehashes, const std::atomic<bool>* abandon) {
    const auto lanes = Mine(input, nonces.template first<Lanes>(), rehashes, abandon);
    return lanes ? std::vector<PowResult>(lanes->begin(), lanes->end()) : std::vector<PowResult>();
}

std::vector<PowResult> scalar_lanes(const Hash& input, std::span<const std::uint64_t> nonces,
                                    std::uint64_t rehashes, const std::atomic<bool>* abandon) {
    std::vector<PowResult> results;
    for (const std::uint64_t nonce : nonces.first(SCALAR_BATCH_SIZE)) {
        const std::optional<Hash> hash =
            detail::pow_hash_unless_abandoned(input, nonce, rehashes, abandon);
        if (!hash)
            return {};
        results.push_back({nonce, *hash});
    }
    return results;
}

constexpr HashingKernel SCALAR{"scalar", MiningTier::Scalar, SCALAR_BATCH_SIZE, scalar_lanes, "",
                               true};

// Only this architecture's kernels are built.
#if defined(__aarch64__)
constexpr KernelEntry NEON = lanes_of<NEON_LANES, &detail::mine_neon_lanes_with_rehashes>;

constexpr auto KERNELS = std::to_array<HashingKernel>({
    {"neon", MiningTier::Neon, NEON_LANES, NEON, "scalar", true},
    SCALAR,
});
#else
constexpr KernelEntry WIDE = lanes_of<WIDE_LANES, &detail::mine_wide_lanes_with_rehashes>;
constexpr KernelEntry WIDE_GENERATED =
    lanes_of<WIDE_LANES, &detail::mine_wide_lanes_generated_with_rehashes>;
constexpr KernelEntry SIXTEEN_LANE_ASM =
    lanes_of<SIXTEEN_LANES, &detail::mine_sixteen_lanes_with_rehashes>;
constexpr KernelEntry EIGHT_LANE = lanes_of<EIGHT_LANES, &detail::mine_eight_lanes_with_rehashes>;

// wide_generated measures 0.97 of wide on Zen 5 and models only level with
// it on the Intel server cores (docs/benchmarks.md). sixteen_lane_asm models
// and measures faster than eight_lane on every AVX2 core it was tried on
// (Skylake to Zen 5).
constexpr auto KERNELS = std::to_array<HashingKernel>({
    {"wide", MiningTier::Avx512, WIDE_LANES, WIDE, "scalar", true},
    {"wide_generated", MiningTier::Avx512, WIDE_LANES, WIDE_GENERATED, "wide", false},
    {"sixteen_lane_asm", MiningTier::Avx2, SIXTEEN_LANES, SIXTEEN_LANE_ASM, "eight_lane", true},
    {"eight_lane", MiningTier::Avx2, EIGHT_LANES, EIGHT_LANE, "scalar", true},
    SCALAR,
});
#endif

}  // namespace

std::span<const HashingKernel> hashing_kernels() {
    return KERNELS;
}

const HashingKernel* find_kernel(std::string_view name) {
    for (const HashingKernel& kernel : KERNELS) {
        if (kernel.name == name)
            return &kernel;
    }
    return nullptr;
}

const HashingKernel& scalar_kernel() {
    return KERNELS.back();
}

}  // namespace varnholt
