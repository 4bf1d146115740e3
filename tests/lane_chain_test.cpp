// Every vector kernel of the chain against the scalar chain, lane by lane,
// and the ordered self-check that picks the one the miner uses.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/simd_mining/hashing_kernels.hpp"
#include "core/simd_mining/kernel_choice.hpp"
#include "core/simd_mining/mine_batch.hpp"
#include "core/simd_mining/scalar_chain.hpp"
#include "support/chain_oracle.hpp"
#include "support/mining_kernels.hpp"

namespace varnholt {
namespace {

// Runs each vector kernel on batches of chosen nonces and compares every lane with the scalar
// chain. vector_kernels() supplies the parameters of LaneChain, and its tests call the kernel's
// entry directly through hash(). Most use the short chain; others vary the length, raise the stop
// flag or run the full POW_ITERATIONS. The MineBatch test takes the other route: it forces each
// supported kernel in turn, the scalar one too, and hashes through the miner's batch function.
constexpr std::uint64_t SHORT_CHAIN = 64;

// The vector kernels this processor can run, each through the entry the
// miner's batches and its self-check use, unused ones too; the test suite
// runs each of them.
std::vector<const HashingKernel*> vector_kernels() {
    std::vector<const HashingKernel*> kernels;
    for (const HashingKernel* kernel : test::supported_kernels()) {
        // The scalar kernel is what the others are compared with, so it is left out. On a
        // processor with no vector tier the list stays empty.
        if (kernel->tier != MiningTier::Scalar)
            kernels.push_back(kernel);
    }
    return kernels;
}

std::vector<PowResult> hash(const HashingKernel& kernel, const Hash& input,
                            std::span<const std::uint64_t> nonces, std::uint64_t rehashes,
                            const std::atomic<bool>* abandon = nullptr) {
    return kernel.entry(input, nonces, rehashes, abandon);
}

Hash sample_input() {
    return test::hash_from_hex("42744dae538aef5aacbb0d92a6be36b368f8de11c0dc81b39b66c4d07333e169");
}

// Nonce patterns, each repeated or cut to the width of the kernel.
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

// Adds the number of completed rounds to each repeat, so later lanes do not simply copy earlier
// ones. For 16 lanes and a pattern of 8, lane 9 gets pattern[1] + 1, which is 2 for "edges". There
// lane 11 gets UINT64_MAX + 1, which wraps to 0, as unsigned arithmetic allows.
std::vector<std::uint64_t> widen(const std::vector<std::uint64_t>& pattern, std::size_t lanes) {
    std::vector<std::uint64_t> nonces(lanes);
    for (std::size_t k = 0; k < lanes; ++k)
        nonces[k] = pattern[k % pattern.size()] + k / pattern.size();
    return nonces;
}

class LaneChain : public ::testing::TestWithParam<const HashingKernel*> {};

TEST_P(LaneChain, EveryLaneEqualsTheScalarChain) {
    const HashingKernel& kernel = *GetParam();
    const Hash input = sample_input();
    for (const auto& [name, pattern] : NONCE_CASES) {
        const std::vector<std::uint64_t> nonces = widen(pattern, kernel.lanes);
        const std::vector<PowResult> results = hash(kernel, input, nonces, SHORT_CHAIN);
        // Must stop the test when results are missing, since the loop indexes them up to the
        // kernel's width.
        ASSERT_EQ(results.size(), kernel.lanes) << name;
        for (std::size_t k = 0; k < kernel.lanes; ++k) {
            EXPECT_EQ(results[k].nonce, nonces[k]) << name << " lane " << k;
            EXPECT_EQ(results[k].hash,
                      detail::pow_hash_with_rehashes(input, nonces[k], SHORT_CHAIN))
                << name << " lane " << k;
        }
    }
}

TEST_P(LaneChain, EqualNoncesGiveEqualResults) {
    const HashingKernel& kernel = *GetParam();
    const std::vector<std::uint64_t> nonces(kernel.lanes, 42);
    const std::vector<PowResult> results = hash(kernel, sample_input(), nonces, SHORT_CHAIN);
    for (const PowResult& result : results)
        EXPECT_EQ(result, results.front());
}

TEST_P(LaneChain, ALaneDoesNotDependOnTheOtherLanes) {
    const HashingKernel& kernel = *GetParam();
    const Hash input = sample_input();
    const std::uint64_t probe = 0x5555aaaa5555aaaa;
    const Hash expected = detail::pow_hash_with_rehashes(input, probe, SHORT_CHAIN);
    for (std::size_t lane = 0; lane < kernel.lanes; ++lane) {
        // Each place in the batch is tried beside three kinds of neighbours: all bits clear, all
        // bits set, and the probe with its lowest bit flipped, ending in b where the probe ends in
        // a. None equals the probe. A kernel of 8 lanes thus runs 24 batches.
        for (std::uint64_t others : {std::uint64_t{0}, UINT64_MAX, probe ^ 1}) {
            std::vector<std::uint64_t> nonces(kernel.lanes, others);
            nonces[lane] = probe;
            EXPECT_EQ(hash(kernel, input, nonces, SHORT_CHAIN)[lane].hash, expected)
                << "lane " << lane << " others " << others;
        }
    }
}

// Chains of every length a kernel treats apart: none, one, and on either
// side of the stretches between two looks at the stop.
TEST_P(LaneChain, ChainsOfEveryLengthAcrossTheStopChecks) {
    const HashingKernel& kernel = *GetParam();
    const Hash input = sample_input();
    const std::vector<std::uint64_t> nonces = widen(NONCE_CASES[1].second, kernel.lanes);
    // The lengths fall just below, on and just above 4096, and one past twice 4096. Zero re-hashes
    // must still give a result for each lane.
    for (const std::uint64_t rehashes : {0u, 1u, 2u, 7u, 4095u, 4096u, 4097u, 8193u}) {
        const std::vector<PowResult> results = hash(kernel, input, nonces, rehashes);
        ASSERT_EQ(results.size(), kernel.lanes) << rehashes;
        for (std::size_t k = 0; k < kernel.lanes; ++k) {
            EXPECT_EQ(results[k].hash, detail::pow_hash_with_rehashes(input, nonces[k], rehashes))
                << rehashes << " re-hashes, lane " << k;
        }
    }
}

// The miner's stop ends a batch in hand at the next look: no results then.
TEST_P(LaneChain, AnAbandonedBatchHasNoResults) {
    const HashingKernel& kernel = *GetParam();
    // Set before the call, so the outcome does not depend on timing between threads.
    const std::atomic<bool> abandon{true};
    const std::vector<std::uint64_t> nonces(kernel.lanes, 7);
    EXPECT_TRUE(hash(kernel, sample_input(), nonces, POW_ITERATIONS, &abandon).empty());
    // A chain shorter than one stretch never looks: it is done at once.
    EXPECT_EQ(hash(kernel, sample_input(), nonces, 16, &abandon).size(), kernel.lanes);
}

TEST_P(LaneChain, FullLengthChainMatchesPowHash) {
    const HashingKernel& kernel = *GetParam();
    const Hash input = sample_input();
    // The known answer below belongs to lane 2 of this pattern, nonce 0x100000000, and to
    // sample_input(). If either changes, that answer no longer applies.
    const std::vector<std::uint64_t> nonces = widen(NONCE_CASES[0].second, kernel.lanes);
    const std::vector<PowResult> results = hash(kernel, input, nonces, POW_ITERATIONS);
    for (std::size_t k = 0; k < kernel.lanes; ++k) {
        EXPECT_EQ(results[k].hash, pow_hash(input, nonces[k])) << "lane " << k;
    }
    // One lane against the independently computed answer for this input and nonce.
    EXPECT_EQ(
        results[2].hash,
        test::hash_from_hex("e8a3ed73aed53e480572cd20ec8720714d625f7d098f47fa5d3136089540c0d3"));
}

INSTANTIATE_TEST_SUITE_P(Kernels, LaneChain, ::testing::ValuesIn(vector_kernels()),
                         [](const auto& param_info) { return test::kernel_test_name(param_info); });
// GoogleTest fails a parameterized suite that yields no tests. This permits it, for processors
// where vector_kernels() is empty.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(LaneChain);

TEST(MineBatch, HashesBatchSizeNoncesInOrderAsPowHashWithEveryKernel) {
    const Hash input = sample_input();
    // Forty nonces are more than the widest kernel's 32 lanes, so a batch must take only the first
    // ones. They count down from 1000 and are all different, which exposes a wrong order: 8 lanes
    // give 1000 to 993.
    std::vector<std::uint64_t> nonces(40);
    for (std::size_t k = 0; k < nonces.size(); ++k)
        nonces[k] = 1000 - k;
    for (const HashingKernel* kernel : test::supported_kernels()) {
        // Must stay in scope while batch_size() is read and the batch is hashed, as both follow
        // the forced kernel.
        const test::ForcedKernel forced(*kernel);
        ASSERT_TRUE(forced.forced()) << kernel->name;
        const std::size_t size = batch_size();
        EXPECT_EQ(size, kernel->lanes);
        const std::vector<PowResult> results =
            detail::mine_batch_with_rehashes(input, nonces, SHORT_CHAIN);
        ASSERT_EQ(results.size(), size) << kernel->name;
        for (std::size_t k = 0; k < size; ++k) {
            EXPECT_EQ(results[k].nonce, nonces[k]);
            EXPECT_EQ(results[k].hash,
                      detail::pow_hash_with_rehashes(input, nonces[k], SHORT_CHAIN))
                << kernel->name << " lane " << k;
        }
    }
}

TEST(MineBatchDeathTest, TooFewNoncesIsACallerBug) {
    const std::vector<std::uint64_t> nonces(batch_size() - 1, 0);
    // The call runs in a child process, so its abort does not end the test run. The expected
    // message is a regular expression, hence the escaped parentheses.
    EXPECT_DEATH((void)mine_batch(Hash{}, nonces), "assertion failed: nonces.len\\(\\) >= ");
}

}  // namespace
}  // namespace varnholt
