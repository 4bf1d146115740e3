/*
 * Checks how hash results become a reported hit, and how the threads that search for one stop,
 * count and draw nonces. Fixed result lists go straight to first_hit. The threaded tests run
 * detail::mine_job_with on a hasher with prepared answers, so what is found depends on the
 * position in a batch and not on the nonce. Stop flag and counter are shared with the search by
 * reference, and the plain records of the hasher are read once the call has returned. The final
 * suite forces real hashing tiers and compares mine_job with pow_hash.
 */
#include "core/simd_mining/mine_job.hpp"
#include "core/simd_mining/mining_tier.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "core/simd_mining/found.hpp"
#include "core/simd_mining/mine_batch.hpp"
#include "core/simd_mining/scalar_chain.hpp"
#include "core/simd_mining/target.hpp"
#include "support/mining_tiers.hpp"

namespace varnholt {
namespace {

// With all bytes alike the order of two hashes is the same whichever end counts as most
// significant: 0x10.. is below 0x20.. read either way.
Hash filled(std::uint8_t byte) {
    Hash hash;
    hash.fill(byte);
    return hash;
}

// Targets chosen so that a hash of 0x10.. is a block, 0x30.. a share only,
// and 0x70.. nothing.
const Hash BLOCK_TARGET = filled(0x20);
const Hash SHARE_TARGET = filled(0x40);
const Hash BLOCK_HASH = filled(0x10);
const Hash SHARE_HASH = filled(0x30);
const Hash MISS_HASH = filled(0x70);

struct HitCase {
    const char* name;
    std::vector<Hash> hashes;
    std::optional<Hash> share_target;
    // Empty when no hit is expected; index is then not looked at.
    std::optional<FoundKind> kind;
    std::size_t index;  // of the result that is reported
};

// GoogleTest picks this up by argument-dependent lookup and prints the case name in place of the
// object's raw bytes.
void PrintTo(const HitCase& c, std::ostream* os) {
    *os << c.name;
}

class FirstHit : public ::testing::TestWithParam<HitCase> {};

// Nonces are 100 plus the position, so a nonce identifies its result. In share_before_block_wins
// the hit must carry nonce 101, although a block follows at 102.
TEST_P(FirstHit, TestsResultsInNonceOrderBlockBeforeShare) {
    const HitCase& c = GetParam();
    std::vector<PowResult> results;
    for (std::size_t i = 0; i < c.hashes.size(); ++i)
        results.push_back({100 + i, c.hashes[i]});
    const std::optional<Found> hit = first_hit(results, BLOCK_TARGET, c.share_target);
    // Has to be fatal: a hit in a case without a kind would go on to dereference an empty
    // optional.
    ASSERT_EQ(hit.has_value(), c.kind.has_value());
    if (hit) {
        EXPECT_EQ(hit->kind, *c.kind);
        EXPECT_EQ(hit->nonce, 100 + c.index);
        EXPECT_EQ(hit->hash, c.hashes[c.index]);
    }
}

// The equality cases pin down a strict comparison: a hash of exactly 0x20.. is no block but still
// lies under the share target 0x40.., and one of exactly 0x40.. is nothing. With a share target of
// 0x05.. the hash 0x10.. misses the share test and must still be reported as a block.
INSTANTIATE_TEST_SUITE_P(
    Cases, FirstHit,
    ::testing::Values(
        HitCase{"nothing", {MISS_HASH, MISS_HASH}, SHARE_TARGET, std::nullopt, 0},
        HitCase{"share_before_block_wins",
                {MISS_HASH, SHARE_HASH, BLOCK_HASH},
                SHARE_TARGET,
                FoundKind::Share,
                1},
        HitCase{"block_before_share", {BLOCK_HASH, SHARE_HASH}, SHARE_TARGET, FoundKind::Block, 0},
        HitCase{"no_share_target_only_blocks",
                {SHARE_HASH, BLOCK_HASH},
                std::nullopt,
                FoundKind::Block,
                1},
        HitCase{"share_target_equal_to_block_target",
                {SHARE_HASH, BLOCK_HASH},
                BLOCK_TARGET,
                FoundKind::Block,
                1},
        HitCase{"share_target_below_block_target", {BLOCK_HASH}, filled(0x05), FoundKind::Block, 0},
        HitCase{"hash_equal_to_block_target_is_a_share",
                {BLOCK_TARGET},
                SHARE_TARGET,
                FoundKind::Share,
                0},
        HitCase{"hash_equal_to_share_target_is_nothing",
                {SHARE_TARGET},
                SHARE_TARGET,
                std::nullopt,
                0}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A hasher that hands out prepared hashes, position by position, and records
// who called it: the mining threads are then tested without real chains.
struct ScriptedHasher {
    // May not exceed the length of hashes_by_position, which is indexed up to it.
    std::size_t batch_size = 8;
    std::vector<Hash> hashes_by_position = std::vector<Hash>(8, MISS_HASH);
    std::atomic<std::uint64_t> batches{0};
    // Zero matches no batch because the count it is compared with starts at 1.
    std::atomic<std::uint64_t> stop_after_batches{0};  // 0: never
    // Not owned; while null, the hasher leaves stopping to the test or to a hit.
    std::atomic<bool>* stop_flag = nullptr;
    // Guards threads while the workers run.
    std::mutex mutex;
    std::set<std::thread::id> threads;

    // The lambda captures this, so the object must outlive the search. Copies of the returned
    // hasher all write to the same records.
    detail::BatchHasher hasher() {
        return {batch_size, [this](const Hash&, std::span<const std::uint64_t> nonces) {
                    {
                        std::lock_guard lock(mutex);
                        threads.insert(std::this_thread::get_id());
                    }
                    // Each caller gets its own number from the increment, so just one batch equals
                    // stop_after_batches, however many threads hash at once.
                    const std::uint64_t done = ++batches;
                    if (stop_flag && done == stop_after_batches.load())
                        stop_flag->store(true);
                    std::vector<PowResult> results;
                    for (std::size_t k = 0; k < batch_size; ++k) {
                        results.push_back({nonces[k], hashes_by_position[k]});
                    }
                    return results;
                }};
    }
};

// The parameter is the number of mining threads.
class MineJobThreads : public ::testing::TestWithParam<std::uint64_t> {};

// The flag has to be looked at before the first batch: a single batch hashed ahead of the check
// would leave the counter at 8.
TEST_P(MineJobThreads, StopFlagSetBeforeCallHashesNothing) {
    ScriptedHasher scripted;
    std::atomic<bool> stop{true};
    std::atomic<std::uint64_t> counter{0};
    const auto found = detail::mine_job_with(scripted.hasher(), Hash{}, BLOCK_TARGET, SHARE_TARGET,
                                             GetParam(), stop, counter);
    EXPECT_FALSE(found);
    EXPECT_EQ(scripted.batches.load(), 0u);
    EXPECT_EQ(counter.load(), 0u);
}

// Every batch holds the share at position 1 and the block at 2, so the expected answer is the same
// whichever thread reports first.
TEST_P(MineJobThreads, ShareBeforeBlockInOneBatchIsReported) {
    ScriptedHasher scripted;
    scripted.hashes_by_position[1] = SHARE_HASH;
    scripted.hashes_by_position[2] = BLOCK_HASH;
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> counter{0};
    const auto found = detail::mine_job_with(scripted.hasher(), Hash{}, BLOCK_TARGET, SHARE_TARGET,
                                             GetParam(), stop, counter);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->kind, FoundKind::Share);
    EXPECT_EQ(found->hash, SHARE_HASH);
}

TEST_P(MineJobThreads, CounterGrowsByBatchSizePerBatchAndStopEndsTheSearch) {
    ScriptedHasher scripted;
    std::atomic<bool> stop{false};
    scripted.stop_flag = &stop;
    scripted.stop_after_batches = 50;
    std::atomic<std::uint64_t> counter{0};
    // Zero targets are never met: only the stop flag can end this search.
    const auto found =
        detail::mine_job_with(scripted.hasher(), Hash{}, Hash{}, Hash{}, GetParam(), stop, counter);
    EXPECT_FALSE(found);
    // Only a lower bound: while batch 50 sets the flag, other workers may be inside a batch they
    // still finish. With 52 batches in the end the counter below must read 52 * 8 = 416.
    EXPECT_GE(scripted.batches.load(), 50u);
    // Batches whose results were discarded after the stop are counted too.
    EXPECT_EQ(counter.load(), scripted.batches.load() * scripted.batch_size);
}

INSTANTIATE_TEST_SUITE_P(ThreadCounts, MineJobThreads, ::testing::Values(1u, 2u, 3u),
                         [](const auto& param_info) {
                             return "threads_" + std::to_string(param_info.param);
                         });

// The single-thread case starts no worker: comparing the whole set shows that the caller hashed
// and nobody else did.
TEST(MineJob, OneThreadMinesOnTheCallingThread) {
    ScriptedHasher scripted;
    scripted.hashes_by_position[0] = BLOCK_HASH;
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> counter{0};
    const auto found = detail::mine_job_with(scripted.hasher(), Hash{}, BLOCK_TARGET, SHARE_TARGET,
                                             1, stop, counter);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->kind, FoundKind::Block);
    EXPECT_EQ(scripted.threads, std::set<std::thread::id>{std::this_thread::get_id()});
}

TEST(MineJob, SeveralThreadsStartThatManyWorkersEvenBeyondTheProcessorCount) {
    ScriptedHasher scripted;
    std::atomic<bool> stop{false};
    scripted.stop_flag = &stop;
    // Long enough for more than one worker to get going, but no promise that all six do: a late
    // one may find the flag already set. Hence the range of 2 to 6 below.
    scripted.stop_after_batches = 2000;
    std::atomic<std::uint64_t> counter{0};
    const std::uint64_t workers = 6;
    const auto found =
        detail::mine_job_with(scripted.hasher(), Hash{}, Hash{}, Hash{}, workers, stop, counter);
    EXPECT_FALSE(found);
    EXPECT_FALSE(scripted.threads.contains(std::this_thread::get_id()));
    EXPECT_LE(scripted.threads.size(), workers);
    EXPECT_GE(scripted.threads.size(), 2u);
}

TEST(MineJob, StopFromAnotherThreadEndsASearchThatNeverHits) {
    ScriptedHasher scripted;
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> counter{0};
    // Waits for ten batches so that the flag arrives in the middle of a running search. It uses
    // locals by reference and is joined before they go.
    std::thread stopper([&] {
        while (scripted.batches.load() < 10)
            std::this_thread::yield();
        stop.store(true);
    });
    const auto found =
        detail::mine_job_with(scripted.hasher(), Hash{}, Hash{}, Hash{}, 2, stop, counter);
    stopper.join();
    EXPECT_FALSE(found);
}

TEST(MineJob, DrawsFreshNoncesForEveryBatch) {
    std::mutex mutex;
    std::set<std::uint64_t> distinct;
    std::uint64_t drawn = 0;
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> counter{0};
    // Each result is a miss, so the placeholder nonce 0 in it does not get reported. The mutex
    // makes the plain set and sum usable from both workers.
    detail::BatchHasher recording{8, [&](const Hash&, std::span<const std::uint64_t> nonces) {
                                      std::lock_guard lock(mutex);
                                      distinct.insert(nonces.begin(), nonces.end());
                                      drawn += nonces.size();
                                      if (drawn >= 800)
                                          stop.store(true);
                                      return std::vector<PowResult>(8, {0, MISS_HASH});
                                  }};
    (void)detail::mine_job_with(recording, Hash{}, BLOCK_TARGET, SHARE_TARGET, 2, stop, counter);
    // Among a few hundred 64-bit random values a repeat would point at a broken generator.
    EXPECT_GE(drawn, 800u);
    // The set drops repeats, so equal sizes mean that no nonce came twice, neither inside a batch
    // nor across the two workers.
    EXPECT_EQ(distinct.size(), drawn);
    EXPECT_EQ(counter.load(), drawn);
}

class RealChains : public ::testing::TestWithParam<MiningTier> {};

// The real kernels, each tier forced in turn.
TEST_P(RealChains, ReportAShareThatPowHashConfirms) {
    // The forced tier stays in place until it is set back, so the earlier one is kept here and
    // restored ahead of the assertion on the result, which may leave the test.
    const MiningTier before = mining_tier();
    ASSERT_TRUE(force_mining_tier(GetParam()));
    // Every hash below all-0xff meets this share target, so the first batch hits.
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> counter{0};
    const Hash input = filled(0x5a);
    // The block target is zero, which leaves a share as the only possible kind of hit.
    const auto found = mine_job(input, Hash{}, filled(0xff), 2, stop, counter);
    // Read while the tier is still forced; after the restore it would describe the earlier tier.
    const std::size_t size = batch_size();
    (void)force_mining_tier(before);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->kind, FoundKind::Share);
    EXPECT_EQ(found->hash, pow_hash(input, found->nonce));
    EXPECT_EQ(size, tier_batch_size(GetParam()));
    EXPECT_GE(counter.load(), size);
    // Nonces are counted in whole batches, whichever thread hashed them.
    EXPECT_EQ(counter.load() % size, 0u);
}

INSTANTIATE_TEST_SUITE_P(Tiers, RealChains, ::testing::ValuesIn(test::supported_tiers()),
                         [](const auto& param_info) {
                             return std::string(tier_name(param_info.param));
                         });

}  // namespace
}  // namespace varnholt
