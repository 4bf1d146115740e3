// Every vector path of the chain against the scalar chain, lane by lane.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/simd_mining/cpu_features.hpp"
#include "core/simd_mining/mine_batch.hpp"
#include "core/simd_mining/mining_tier.hpp"
#include "core/simd_mining/scalar_chain.hpp"
#include "core/simd_mining/wide_lane_chain.hpp"
#include "support/chain_oracle.hpp"
#include "support/mining_tiers.hpp"

namespace varnholt {
namespace {

constexpr std::uint64_t SHORT_CHAIN = 64;

using DirectKernel = std::function<std::vector<PowResult>(
    const Hash&, std::span<const std::uint64_t>, std::uint64_t, const std::atomic<bool>*)>;

// A vector kernel, run through the same entry as the start-up self-check, or
// one no tier uses yet, called directly.
struct LanePath {
    test::HashingPath path;
    std::string name;
    std::size_t lanes;
    DirectKernel direct;

    [[nodiscard]] std::vector<PowResult> hash(const Hash& input,
                                              std::span<const std::uint64_t> nonces,
                                              std::uint64_t rehashes,
                                              const std::atomic<bool>* abandon = nullptr) const {
        if (direct)
            return direct(input, nonces, rehashes, abandon);
        if (path.kernel)
            return detail::mine_avx2_kernel_with_rehashes(*path.kernel, input, nonces, rehashes,
                                                          abandon);
        return detail::mine_tier_with_rehashes(path.tier, input, nonces, rehashes, abandon);
    }
};

void PrintTo(const LanePath& c, std::ostream* os) {
    *os << c.name;
}

// The vector paths this processor can run (the AVX2 tier once per kernel);
// the test suite runs each of them.
std::vector<LanePath> available_lane_paths() {
    std::vector<LanePath> paths;
    for (const test::HashingPath& path : test::supported_paths()) {
        if (path.tier != MiningTier::Scalar)
            paths.push_back({path, path.name(), path.lanes(), {}});
    }
#if !defined(__aarch64__)
    if (wide_lane_available()) {
        paths.push_back({{MiningTier::Wide, std::nullopt},
                         "wide_generated",
                         WIDE_LANES,
                         [](const Hash& input, std::span<const std::uint64_t> nonces,
                            std::uint64_t rehashes, const std::atomic<bool>* abandon) {
                             const auto lanes = detail::mine_wide_lanes_generated_with_rehashes(
                                 input, nonces.first<WIDE_LANES>(), rehashes, abandon);
                             return lanes ? std::vector<PowResult>(lanes->begin(), lanes->end())
                                          : std::vector<PowResult>();
                         }});
    }
#endif
    return paths;
}

Hash sample_input() {
    return test::hash_from_hex("42744dae538aef5aacbb0d92a6be36b368f8de11c0dc81b39b66c4d07333e169");
}

// Nonce patterns, each repeated or cut to the width of the path.
const std::vector<std::pair<std::string, std::vector<std::uint64_t>>> NONCE_CASES = {
    {"edges",
     {0, 1, 0x100000000, UINT64_MAX, 0xffffffff, 0x8000000000000000, 2, 0x7fffffffffffffff}},
    {"only_high_halves_differ",
     {0x0000000100000005, 0x0000000200000005, 0x0000000300000005, 0xffffffff00000005,
      0x8000000000000005, 0x0000000000000005, 0x1234567800000005, 0x7777777700000005}},
    {"only_low_halves_differ",
     {0xabcdef0100000000, 0xabcdef0100000001, 0xabcdef0100000002, 0xabcdef01ffffffff,
      0xabcdef0180000000, 0xabcdef0112345678, 0xabcdef0100000010, 0xabcdef017fffffff}},
    {"all_equal", std::vector<std::uint64_t>(8, 0x0123456789abcdef)},
};

std::vector<std::uint64_t> widen(const std::vector<std::uint64_t>& pattern, std::size_t lanes) {
    std::vector<std::uint64_t> nonces(lanes);
    for (std::size_t k = 0; k < lanes; ++k)
        nonces[k] = pattern[k % pattern.size()] + k / pattern.size();
    return nonces;
}

class LaneChain : public ::testing::TestWithParam<LanePath> {};

TEST_P(LaneChain, EveryLaneEqualsTheScalarChain) {
    const LanePath& path = GetParam();
    const Hash input = sample_input();
    for (const auto& [name, pattern] : NONCE_CASES) {
        const std::vector<std::uint64_t> nonces = widen(pattern, path.lanes);
        const std::vector<PowResult> results = path.hash(input, nonces, SHORT_CHAIN);
        ASSERT_EQ(results.size(), path.lanes) << name;
        for (std::size_t k = 0; k < path.lanes; ++k) {
            EXPECT_EQ(results[k].nonce, nonces[k]) << name << " lane " << k;
            EXPECT_EQ(results[k].hash,
                      detail::pow_hash_with_rehashes(input, nonces[k], SHORT_CHAIN))
                << name << " lane " << k;
        }
    }
}

TEST_P(LaneChain, EqualNoncesGiveEqualResults) {
    const LanePath& path = GetParam();
    const std::vector<std::uint64_t> nonces(path.lanes, 42);
    const std::vector<PowResult> results = path.hash(sample_input(), nonces, SHORT_CHAIN);
    for (const PowResult& result : results)
        EXPECT_EQ(result, results.front());
}

TEST_P(LaneChain, ALaneDoesNotDependOnTheOtherLanes) {
    const LanePath& path = GetParam();
    const Hash input = sample_input();
    const std::uint64_t probe = 0x5555aaaa5555aaaa;
    const Hash expected = detail::pow_hash_with_rehashes(input, probe, SHORT_CHAIN);
    for (std::size_t lane = 0; lane < path.lanes; ++lane) {
        for (std::uint64_t others : {std::uint64_t{0}, UINT64_MAX, probe ^ 1}) {
            std::vector<std::uint64_t> nonces(path.lanes, others);
            nonces[lane] = probe;
            EXPECT_EQ(path.hash(input, nonces, SHORT_CHAIN)[lane].hash, expected)
                << "lane " << lane << " others " << others;
        }
    }
}

// Chains of every length a kernel treats apart: none, one, and on either
// side of the stretches between two looks at the stop.
TEST_P(LaneChain, ChainsOfEveryLengthAcrossTheStopChecks) {
    const LanePath& path = GetParam();
    const Hash input = sample_input();
    const std::vector<std::uint64_t> nonces = widen(NONCE_CASES[1].second, path.lanes);
    for (const std::uint64_t rehashes : {0u, 1u, 2u, 7u, 4095u, 4096u, 4097u, 8193u}) {
        const std::vector<PowResult> results = path.hash(input, nonces, rehashes);
        ASSERT_EQ(results.size(), path.lanes) << rehashes;
        for (std::size_t k = 0; k < path.lanes; ++k) {
            EXPECT_EQ(results[k].hash, detail::pow_hash_with_rehashes(input, nonces[k], rehashes))
                << rehashes << " re-hashes, lane " << k;
        }
    }
}

// The miner's stop ends a batch in hand at the next look: no results then.
TEST_P(LaneChain, AnAbandonedBatchHasNoResults) {
    const LanePath& path = GetParam();
    const std::atomic<bool> abandon{true};
    const std::vector<std::uint64_t> nonces(path.lanes, 7);
    EXPECT_TRUE(path.hash(sample_input(), nonces, POW_ITERATIONS, &abandon).empty());
    // A chain shorter than one stretch never looks: it is done at once.
    EXPECT_EQ(path.hash(sample_input(), nonces, 16, &abandon).size(), path.lanes);
}

TEST_P(LaneChain, FullLengthChainMatchesPowHash) {
    const LanePath& path = GetParam();
    const Hash input = sample_input();
    const std::vector<std::uint64_t> nonces = widen(NONCE_CASES[0].second, path.lanes);
    const std::vector<PowResult> results = path.hash(input, nonces, POW_ITERATIONS);
    for (std::size_t k = 0; k < path.lanes; ++k) {
        EXPECT_EQ(results[k].hash, pow_hash(input, nonces[k])) << "lane " << k;
    }
    // One lane against the independently computed answer for this input and nonce.
    EXPECT_EQ(
        results[2].hash,
        test::hash_from_hex("e8a3ed73aed53e480572cd20ec8720714d625f7d098f47fa5d3136089540c0d3"));
}

INSTANTIATE_TEST_SUITE_P(Paths, LaneChain, ::testing::ValuesIn(available_lane_paths()),
                         [](const auto& param_info) { return param_info.param.name; });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(LaneChain);

TEST(MiningTier, WidestSupportedTierThatPassesItsSelfCheck) {
    const MiningTier expected = wide_lane_available()    ? MiningTier::Wide
                                : eight_lane_available() ? MiningTier::EightLane
                                : neon_available()       ? MiningTier::Neon
                                                         : MiningTier::Scalar;
    EXPECT_EQ(mining_tier(), expected);
    for (const MiningTier tier : test::supported_tiers())
        EXPECT_TRUE(kernel_agrees_with_scalar(tier)) << tier_name(tier);
    EXPECT_EQ(tier_batch_size(MiningTier::Wide), 32u);
    EXPECT_EQ(tier_batch_size(MiningTier::EightLane), avx2_kernel_lanes(avx2_kernel()));
    EXPECT_EQ(tier_batch_size(MiningTier::Neon), 8u);
    EXPECT_EQ(tier_batch_size(MiningTier::Scalar), 4u);
    // Each architecture has its own vector tiers and never the other's.
    EXPECT_FALSE(neon_available() && (eight_lane_available() || wide_lane_available()));
    if (!wide_lane_available()) {
        EXPECT_FALSE(force_mining_tier(MiningTier::Wide));
        EXPECT_EQ(mining_tier(), expected) << "an unsupported tier changes nothing";
    }
}

// The AVX2 tier hashes with the sixteen-lane kernel whenever it agrees with
// the scalar chain; the eight-lane kernel stays as its fallback.
TEST(MiningTier, TheAvx2TierUsesTheSixteenLaneKernel) {
    EXPECT_EQ(avx2_kernel_lanes(Avx2Kernel::SixteenLane), 16u);
    EXPECT_EQ(avx2_kernel_lanes(Avx2Kernel::EightLane), 8u);
    if (!eight_lane_available()) {
        EXPECT_FALSE(force_avx2_kernel(Avx2Kernel::EightLane));
        EXPECT_FALSE(avx2_kernel_agrees_with_scalar(Avx2Kernel::SixteenLane));
        return;
    }
    EXPECT_EQ(avx2_kernel(), Avx2Kernel::SixteenLane);
    for (const Avx2Kernel kernel : {Avx2Kernel::SixteenLane, Avx2Kernel::EightLane}) {
        EXPECT_TRUE(avx2_kernel_agrees_with_scalar(kernel)) << avx2_kernel_name(kernel);
        const test::ForcedPath forced({MiningTier::EightLane, kernel});
        EXPECT_TRUE(forced.forced());
        EXPECT_EQ(tier_batch_size(MiningTier::EightLane), avx2_kernel_lanes(kernel));
    }
}

TEST(MineBatch, HashesBatchSizeNoncesInOrderAsPowHashOnEveryPath) {
    const Hash input = sample_input();
    std::vector<std::uint64_t> nonces(40);
    for (std::size_t k = 0; k < nonces.size(); ++k)
        nonces[k] = 1000 - k;
    for (const test::HashingPath& path : test::supported_paths()) {
        const test::ForcedPath forced(path);
        ASSERT_TRUE(forced.forced()) << path.name();
        const std::size_t size = batch_size();
        EXPECT_EQ(size, path.lanes());
        const std::vector<PowResult> results =
            detail::mine_batch_with_rehashes(input, nonces, SHORT_CHAIN);
        ASSERT_EQ(results.size(), size) << path.name();
        for (std::size_t k = 0; k < size; ++k) {
            EXPECT_EQ(results[k].nonce, nonces[k]);
            EXPECT_EQ(results[k].hash,
                      detail::pow_hash_with_rehashes(input, nonces[k], SHORT_CHAIN))
                << path.name() << " lane " << k;
        }
    }
}

TEST(MineBatchDeathTest, TooFewNoncesIsACallerBug) {
    const std::vector<std::uint64_t> nonces(batch_size() - 1, 0);
    EXPECT_DEATH((void)mine_batch(Hash{}, nonces), "assertion failed: nonces.len\\(\\) >= ");
}

}  // namespace
}  // namespace varnholt
