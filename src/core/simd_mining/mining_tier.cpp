/*
 * Picks the hashing kernel for this processor and routes batches to it. The first mining_tier()
 * call tries the vector tiers in order of preference, runs each supported one on a short chain and
 * keeps the first that matches the scalar chain. The AVX2 tier holds a second choice of the same
 * kind, between its two kernels, which is settled while the tier is being chosen or when first
 * asked for. Both choices live in function-local atomics, so the checks that run during their
 * initialisation must take the tier or kernel as an argument and never ask for the choice being
 * made.
 */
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
#include "core/simd_mining/sixteen_lane_chain.hpp"
#include "core/simd_mining/wide_lane_chain.hpp"

namespace varnholt {
namespace {

// Long enough to pass every word through several compressions, short enough
// to cost well under a millisecond.
constexpr std::uint64_t SELF_CHECK_REHASHES = 16;

// Checks a kernel against the scalar chain on every lane of one batch;
// `mine` hashes one batch with it.
template <class Mine>
bool agrees_with_scalar(std::size_t lanes, const Mine& mine) {
    // A fixed pattern in which neighbouring bytes differ, so misplaced words show up in the hash:
    // byte 0 is 0xA5, byte 1 is 0xA5 ^ 0x1D = 0xB8, and byte 9 is 0xA5 ^ 0x105 cut to 0xA0.
    Hash input{};
    for (std::size_t i = 0; i < input.size(); ++i)
        input[i] = static_cast<std::uint8_t>(0xA5 ^ (i * 29));
    // One array serves every kernel, each taking its prefix, so WIDE_LANES must remain the largest
    // lane count. The nonces vary in both 32-bit halves, which tests the low and high nonce words
    // of each lane.
    std::array<std::uint64_t, WIDE_LANES> nonces{};
    for (std::size_t k = 0; k < nonces.size(); ++k)
        nonces[k] = 0x9E3779B97F4A7C15u * (k + 1) ^ (k << 40);
    const std::vector<PowResult> results = mine(input, nonces);
    for (const PowResult& result : results) {
        if (result.hash != detail::pow_hash_with_rehashes(input, result.nonce, SELF_CHECK_REHASHES))
            return false;
    }
    // An empty list passes the loop without a single comparison, so the count is what rejects a
    // kernel that returned nothing or too few lanes.
    return results.size() == lanes;
}

// A kernel's lanes as a batch's results; none when it was abandoned.
template <class Lanes>
std::vector<PowResult> listed(const Lanes& lanes) {
    return lanes ? std::vector<PowResult>(lanes->begin(), lanes->end()) : std::vector<PowResult>();
}

void report_disagreement(std::string_view kernel) {
    std::fprintf(stderr,
                 "self-check: the %s kernel disagrees with the scalar chain; not using it\n",
                 std::string(kernel).c_str());
}

// The sixteen-lane kernel models and measures faster than the eight-lane one
// on every AVX2 core it was tried on (Skylake to Zen 5), so agreeing with the
// scalar chain is all it has to show.
Avx2Kernel choose_avx2_kernel() {
    if (avx2_kernel_agrees_with_scalar(Avx2Kernel::SixteenLane))
        return Avx2Kernel::SixteenLane;
    // The check above is also false without AVX2, and this test keeps such machines from reporting
    // a disagreement that never happened. The eight-lane kernel is returned unchecked; choose_tier
    // checks it as part of its tier.
    if (eight_lane_available())
        report_disagreement(avx2_kernel_name(Avx2Kernel::SixteenLane));
    return Avx2Kernel::EightLane;
}

std::atomic<Avx2Kernel>& chosen_avx2_kernel() {
    // The first caller runs the self-check while other threads wait for the static to be ready.
    // choose_avx2_kernel must not reach avx2_kernel(), which would re-enter this initialisation.
    static std::atomic<Avx2Kernel> kernel{choose_avx2_kernel()};
    return kernel;
}

MiningTier choose_tier() {
    // The order is the preference, and the first tier that agrees wins. Scalar is not listed
    // because it is the reference the others are measured against, and it remains when none is
    // left.
    for (const MiningTier tier : {MiningTier::Wide, MiningTier::EightLane, MiningTier::Neon}) {
        if (!tier_supported(tier))
            continue;
        if (kernel_agrees_with_scalar(tier))
            return tier;
        // The AVX2 tier has one name for two kernels, so the line names the kernel that actually
        // failed.
        report_disagreement(tier == MiningTier::EightLane ? avx2_kernel_name(avx2_kernel())
                                                          : tier_name(tier));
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
    // Without a default case, compilers can warn when a new tier is added to the enum but not
    // here.
    switch (tier) {
        case MiningTier::Neon:
            return NEON_LANES;
        case MiningTier::Wide:
            return WIDE_LANES;
        case MiningTier::EightLane:
            // This size follows the kernel in use, so force_avx2_kernel can change it while the
            // tier stays the same; sizes fetched earlier are then out of date.
            return avx2_kernel_lanes(avx2_kernel());
        case MiningTier::Scalar:
            break;
    }
    return SCALAR_BATCH_SIZE;
}

std::string_view avx2_kernel_name(Avx2Kernel kernel) {
    return kernel == Avx2Kernel::SixteenLane ? "sixteen_lane" : "eight_lane";
}

std::size_t avx2_kernel_lanes(Avx2Kernel kernel) {
    return kernel == Avx2Kernel::SixteenLane ? SIXTEEN_LANES : EIGHT_LANES;
}

Avx2Kernel avx2_kernel() {
    return chosen_avx2_kernel().load(std::memory_order_relaxed);
}

bool force_avx2_kernel(Avx2Kernel kernel) {
    if (!eight_lane_available())
        return false;
    // Only processor support was tested, so a kernel that the self-check dropped can still be
    // forced. If no choice existed yet, this call first makes one and then overwrites it.
    chosen_avx2_kernel().store(kernel, std::memory_order_relaxed);
    return true;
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
    // Support is tested first, so instructions the processor lacks are never executed; an
    // unsupported tier simply counts as not agreeing.
    return tier_supported(tier) &&
           agrees_with_scalar(tier_batch_size(tier), [tier](const Hash& input, const auto& nonces) {
               return detail::mine_tier_with_rehashes(tier, input, nonces, SELF_CHECK_REHASHES);
           });
}

bool avx2_kernel_agrees_with_scalar(Avx2Kernel kernel) {
    // Takes the kernel as an argument and uses its own lane count, not tier_batch_size, since this
    // runs while the AVX2 choice is still being made.
    return eight_lane_available() &&
           agrees_with_scalar(avx2_kernel_lanes(kernel),
                              [kernel](const Hash& input, const auto& nonces) {
                                  return detail::mine_avx2_kernel_with_rehashes(
                                      kernel, input, nonces, SELF_CHECK_REHASHES);
                              });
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

// The caller must bring at least tier_batch_size(tier) nonces, as the fixed-length prefixes below
// are not checked here. Results keep nonce order.
std::vector<PowResult> mine_tier_with_rehashes(MiningTier tier, const Hash& input,
                                               std::span<const std::uint64_t> nonces,
                                               std::uint64_t rehashes,
                                               const std::atomic<bool>* abandon) {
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
            return mine_avx2_kernel_with_rehashes(avx2_kernel(), input, nonces, rehashes, abandon);
#endif
        default:
            break;
    }
    std::vector<PowResult> results;
    for (const std::uint64_t nonce : nonces.first(SCALAR_BATCH_SIZE)) {
        const std::optional<Hash> hash = pow_hash_unless_abandoned(input, nonce, rehashes, abandon);
        // A batch is all or nothing: if the third of four chains is abandoned, the two finished
        // hashes are dropped too, as with the vector kernels.
        if (!hash)
            return {};
        results.push_back({nonce, *hash});
    }
    return results;
}

std::vector<PowResult> mine_avx2_kernel_with_rehashes(Avx2Kernel kernel, const Hash& input,
                                                      std::span<const std::uint64_t> nonces,
                                                      std::uint64_t rehashes,
                                                      const std::atomic<bool>* abandon) {
#if defined(__aarch64__)
    (void)kernel, (void)input, (void)nonces, (void)rehashes, (void)abandon;
    return {};
#else
    // The kernel comes from the caller, so a self-check or benchmark can run either one without
    // changing the process-wide choice. The sixteen-lane kernel needs the longer prefix of
    // `nonces`.
    if (kernel == Avx2Kernel::SixteenLane) {
        return listed(mine_sixteen_lanes_with_rehashes(input, nonces.first<SIXTEEN_LANES>(),
                                                       rehashes, abandon));
    }
    return listed(
        mine_eight_lanes_with_rehashes(input, nonces.first<EIGHT_LANES>(), rehashes, abandon));
#endif
}

}  // namespace detail

}  // namespace varnholt
