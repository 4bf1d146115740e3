#include "core/simd_mining/mining_tier.hpp"

#include <array>
#include <atomic>
#include <cstdio>
#include <vector>

#include "core/simd_mining/cpu_features.hpp"
#include "core/simd_mining/eight_lane_chain.hpp"
#include "core/simd_mining/mine_batch.hpp"
#include "core/simd_mining/neon_lane_chain.hpp"
#include "core/simd_mining/scalar_chain.hpp"
#include "core/simd_mining/wide_lane_chain.hpp"

namespace varnholt {
namespace {

// Long enough to pass every word through several compressions, short enough
// to cost well under a millisecond.
constexpr std::uint64_t SELF_CHECK_REHASHES = 16;

MiningTier choose_tier() {
    for (const MiningTier tier : {MiningTier::Wide, MiningTier::EightLane, MiningTier::Neon}) {
        if (!tier_supported(tier))
            continue;
        if (kernel_agrees_with_scalar(tier))
            return tier;
        std::fprintf(stderr,
                     "self-check: the %s kernel disagrees with the scalar chain; not using it\n",
                     std::string(tier_name(tier)).c_str());
    }
    return MiningTier::Scalar;
}

// The once-computed choice, which tests and benchmarks may narrow.
std::atomic<MiningTier>& chosen_tier() {
    static std::atomic<MiningTier> tier{choose_tier()};
    return tier;
}

}  // namespace

std::string_view tier_name(MiningTier tier) {
    switch (tier) {
        case MiningTier::Neon:
            return "neon";
        case MiningTier::Wide:
            return "wide";
        case MiningTier::EightLane:
            return "eight_lane";
        case MiningTier::Scalar:
            break;
    }
    return "scalar";
}

std::size_t tier_batch_size(MiningTier tier) {
    switch (tier) {
        case MiningTier::Neon:
            return NEON_LANES;
        case MiningTier::Wide:
            return WIDE_LANES;
        case MiningTier::EightLane:
            return EIGHT_LANES;
        case MiningTier::Scalar:
            break;
    }
    return SCALAR_BATCH_SIZE;
}

bool tier_supported(MiningTier tier) {
    switch (tier) {
        case MiningTier::Neon:
            return neon_available();
        case MiningTier::Wide:
            return wide_lane_available();
        case MiningTier::EightLane:
            return eight_lane_available();
        case MiningTier::Scalar:
            break;
    }
    return true;
}

bool kernel_agrees_with_scalar(MiningTier tier) {
    if (!tier_supported(tier))
        return false;
    Hash input{};
    for (std::size_t i = 0; i < input.size(); ++i)
        input[i] = static_cast<std::uint8_t>(0xA5 ^ (i * 29));
    std::array<std::uint64_t, WIDE_LANES> nonces{};
    for (std::size_t k = 0; k < nonces.size(); ++k)
        nonces[k] = 0x9E3779B97F4A7C15u * (k + 1) ^ (k << 40);
    const std::vector<PowResult> results =
        detail::mine_tier_with_rehashes(tier, input, nonces, SELF_CHECK_REHASHES);
    for (const PowResult& result : results) {
        if (result.hash != detail::pow_hash_with_rehashes(input, result.nonce, SELF_CHECK_REHASHES))
            return false;
    }
    return results.size() == tier_batch_size(tier);
}

MiningTier mining_tier() {
    return chosen_tier().load(std::memory_order_relaxed);
}

bool force_mining_tier(MiningTier tier) {
    if (!tier_supported(tier))
        return false;
    chosen_tier().store(tier, std::memory_order_relaxed);
    return true;
}

namespace detail {

std::vector<PowResult> mine_tier_with_rehashes(MiningTier tier, const Hash& input,
                                               std::span<const std::uint64_t> nonces,
                                               std::uint64_t rehashes,
                                               const std::atomic<bool>* abandon) {
    const auto listed = [](const auto& lanes) {
        return lanes ? std::vector<PowResult>(lanes->begin(), lanes->end())
                     : std::vector<PowResult>();
    };
    // Only this architecture's kernels are built; the others' tiers are
    // never supported, so they never come here.
    switch (tier) {
#if defined(__aarch64__)
        case MiningTier::Neon:
            return listed(mine_neon_lanes_with_rehashes(input, nonces.first<NEON_LANES>(), rehashes,
                                                        abandon));
#else
        case MiningTier::Wide:
            return listed(mine_wide_lanes_with_rehashes(input, nonces.first<WIDE_LANES>(), rehashes,
                                                        abandon));
        case MiningTier::EightLane:
            return listed(mine_eight_lanes_with_rehashes(input, nonces.first<EIGHT_LANES>(),
                                                         rehashes, abandon));
#endif
        default:
            break;
    }
    std::vector<PowResult> results;
    for (const std::uint64_t nonce : nonces.first(SCALAR_BATCH_SIZE)) {
        const std::optional<Hash> hash = pow_hash_unless_abandoned(input, nonce, rehashes, abandon);
        if (!hash)
            return {};
        results.push_back({nonce, *hash});
    }
    return results;
}

}  // namespace detail

}  // namespace varnholt
