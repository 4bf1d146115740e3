/*
 * Checks how a mining run sorts hashes into blocks and shares, spreads batches over worker
 * threads, delivers hits and comes to an end. Most tests replace the hashing with a scripted or
 * recording function, so that the number of hits, stops and failures can be worked out from the
 * batches alone. That function runs on the workers' threads, while the test's thread takes hits
 * with next_hit until there are no more, and only then compares the totals. The stop source and
 * the hash counts are shared between test and run, so either side can end the job and the counts
 * can be read afterwards. The last tests run the real kernels and recompute their hashes.
 */
#include "core/simd_mining/mining_run.hpp"

#include <gtest/gtest.h>

#include <pthread.h>
#include <atomic>
#include <limits>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <thread>

#include "core/simd_mining/found.hpp"
#include "core/simd_mining/mine_batch.hpp"
#include "core/simd_mining/mining_tier.hpp"
#include "core/simd_mining/scalar_chain.hpp"
#include "support/mining_kernels.hpp"

namespace varnholt {
namespace {

// All bytes are equal, so two such hashes compare the same way whichever end holds the most
// significant byte.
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

// One row for hits_in: the hashes in nonce order, the share target, if there is one, and the hits
// expected from them. The block target is the same for all rows.
struct HitsCase {
    const char* name;
    std::vector<Hash> hashes;
    std::optional<Hash> share_target;
    std::vector<std::pair<FoundKind, std::size_t>> hits;  // kind and index, in nonce order
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure,
// instead of a dump of its bytes.
void PrintTo(const HitsCase& c, std::ostream* os) {
    *os << c.name;
}

class HitsIn : public ::testing::TestWithParam<HitsCase> {};

// Nonces start at 100, so that a hit carrying its index in place of its nonce would not match:
// index 2 must come back as nonce 102.
TEST_P(HitsIn, EveryResultIsTestedBlockBeforeShare) {
    const HitsCase& c = GetParam();
    std::vector<PowResult> results;
    for (std::size_t i = 0; i < c.hashes.size(); ++i)
        results.push_back({100 + i, c.hashes[i]});
    std::vector<Found> expected;
    for (const auto& [kind, index] : c.hits)
        expected.push_back(Found{kind, c.hashes[index], 100 + index});
    EXPECT_EQ(hits_in(results, BLOCK_TARGET, c.share_target), expected);
}

// Both comparisons are strict: a hash equal to a target does not meet it. The block test does not
// depend on the share test either: with a share target of 0x05.. the hash 0x10.. is no share, yet
// it is below 0x20.. and must come out as a block. A hash meeting both targets is reported once,
// as a block.
INSTANTIATE_TEST_SUITE_P(
    Cases, HitsIn,
    ::testing::Values(
        HitsCase{"nothing", {MISS_HASH, MISS_HASH}, SHARE_TARGET, {}},
        HitsCase{"share_then_block_both_kept",
                 {MISS_HASH, SHARE_HASH, BLOCK_HASH},
                 SHARE_TARGET,
                 {{FoundKind::Share, 1}, {FoundKind::Block, 2}}},
        HitsCase{"several_blocks_and_shares_in_nonce_order",
                 {BLOCK_HASH, SHARE_HASH, MISS_HASH, BLOCK_HASH, SHARE_HASH},
                 SHARE_TARGET,
                 {{FoundKind::Block, 0},
                  {FoundKind::Share, 1},
                  {FoundKind::Block, 3},
                  {FoundKind::Share, 4}}},
        HitsCase{"no_share_target_only_blocks",
                 {SHARE_HASH, BLOCK_HASH},
                 std::nullopt,
                 {{FoundKind::Block, 1}}},
        HitsCase{"share_target_equal_to_block_target",
                 {SHARE_HASH, BLOCK_HASH},
                 BLOCK_TARGET,
                 {{FoundKind::Block, 1}}},
        HitsCase{
            "share_target_below_block_target", {BLOCK_HASH}, filled(0x05), {{FoundKind::Block, 0}}},
        HitsCase{"hash_equal_to_block_target_is_a_share",
                 {BLOCK_TARGET},
                 SHARE_TARGET,
                 {{FoundKind::Share, 0}}},
        HitsCase{"hash_equal_to_share_target_is_nothing", {SHARE_TARGET}, SHARE_TARGET, {}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(YieldPacer, OncePerTenThousandNoncesWhateverTheBatchSize) {
    // With 10,000 nonces between yields, a batch of 32 does not fit evenly: 313 batches make
    // 10,016. The 16 nonces over must carry into the next round. A pacer that dropped them would
    // yield every 313 batches, so 39 times in the 12,500 batches here, not 40.
    for (const std::uint64_t batch : {4u, 8u, 32u, 10'000u}) {
        YieldPacer pacer;
        std::uint64_t yields = 0;
        for (std::uint64_t begun = 0; begun < 40 * YIELD_EVERY_NONCES; begun += batch)
            yields += pacer.begun(batch) ? 1 : 0;
        EXPECT_EQ(yields, 40u) << "batch of " << batch;
    }
}

// A hasher that hands out prepared hashes, position by position, and records
// who called it: the mining threads are then tested without real chains.
struct ScriptedHasher {
    // The hasher reads this many entries of hashes_by_position for a batch, so a test that raises
    // it must lengthen that vector as well.
    std::size_t batch_size = 8;
    std::vector<Hash> hashes_by_position = std::vector<Hash>(8, MISS_HASH);
    // Counts the batches handed to the hasher, given-up ones included. It is atomic, like the
    // settings below, because several workers call the hasher at once while the test reads it.
    std::atomic<std::uint64_t> batches{0};
    // Batches are numbered from 1, so 0 matches none of them.
    std::atomic<std::uint64_t> stop_after_batches{0};      // 0: never
    // The calling thread is entered before the comparison, so the set holds at least one thread
    // and 0 never matches.
    std::atomic<std::uint64_t> stop_when_threads_seen{0};  // 0: never
    // Every n-th batch is given up, as the orderly stop gives one up; 0: none.
    std::atomic<std::uint64_t> give_up_every{0};
    std::atomic<std::uint64_t> given_up{0};
    // A copy of the job's stop source, which shares its stop state. Left empty, the hasher asks
    // for no stop and something else has to end the run.
    std::optional<std::stop_source> job_stop;
    // Guards the set and the map below while workers run. The tests read both without it, but only
    // after the hits have run out.
    std::mutex mutex;
    std::set<std::thread::id> threads;
    // Nonces are not known beforehand, so this is how a test finds out which place in its batch a
    // hit came from.
    std::map<std::uint64_t, std::size_t> position_of_nonce;

    // The returned function keeps a pointer to this object, so the object must outlive the run.
    // The tests declare it before the run, which is therefore destroyed first.
    detail::BatchHasher hasher() {
        return {batch_size, [this](const Hash&, std::span<const std::uint64_t> nonces) {
                    {
                        // The inner braces end the lock here, so that workers count batches and
                        // build results side by side instead of one after another.
                        std::lock_guard lock(mutex);
                        threads.insert(std::this_thread::get_id());
                        for (std::size_t k = 0; k < nonces.size(); ++k)
                            position_of_nonce[nonces[k]] = k;
                        if (job_stop && threads.size() == stop_when_threads_seen.load())
                            job_stop->request_stop();
                    }
                    // Each call keeps its own number from the increment. Reading the counter again
                    // below could skip the number that asks for the stop, if another worker had
                    // moved it on in between.
                    const std::uint64_t done = ++batches;
                    if (job_stop && done == stop_after_batches.load())
                        job_stop->request_stop();
                    // With 3, batches 3, 6, 9 and so on return no results at all. They stay in the
                    // batch count, so finished batches are batches minus given_up.
                    if (give_up_every.load() != 0 && done % give_up_every.load() == 0) {
                        ++given_up;
                        return std::vector<PowResult>{};
                    }
                    std::vector<PowResult> results;
                    for (std::size_t k = 0; k < batch_size; ++k)
                        results.push_back({nonces[k], hashes_by_position[k]});
                    return results;
                }};
    }
};

// Takes hits until the run is over. next_hit waits while workers are still going, so this returns
// only if a stop, a block or the loss of all workers ends the run.
std::vector<Found> every_hit(MiningRun& run) {
    std::vector<Found> hits;
    while (std::optional<Found> hit = run.next_hit())
        hits.push_back(*hit);
    return hits;
}

// The parameter is the number of mining threads. Each expectation has to hold for one worker as
// well as for several racing ones.
class MiningRunThreads : public ::testing::TestWithParam<std::uint64_t> {
  protected:
    // Starts a run on the fixture's stop source and counts, with the scripted hasher in place of
    // the real one. Both are shared with the run, so a test sees through them what the run did.
    std::unique_ptr<MiningRun> start(ScriptedHasher& scripted, const Hash& block_target,
                                     const std::optional<Hash>& share_target) {
        Result<std::unique_ptr<MiningRun>> run =
            MiningRun::start(MiningWork{Hash{}, block_target, share_target}, GetParam(), stop_,
                             counter_, scripted.hasher());
        EXPECT_TRUE(run) << run.error().full();
        return std::move(*run);
    }

    std::stop_source stop_;
    std::shared_ptr<ThreadHashCounts> counter_ = std::make_shared<ThreadHashCounts>(GetParam());
};

// A worker has to look at the stop before it counts or hashes its first batch; otherwise the
// counts here would not be zero.
TEST_P(MiningRunThreads, StopAskedForBeforeStartHashesNothing) {
    ScriptedHasher scripted;
    stop_.request_stop();
    auto run = start(scripted, BLOCK_TARGET, SHARE_TARGET);
    EXPECT_TRUE(every_hit(*run).empty());
    EXPECT_EQ(scripted.batches.load(), 0u);
    EXPECT_EQ(counter_->total(), 0u);
}

// Shares never stop the workers: only the job's stop ends this run, and every
// share of every batch arrives, those of the batches that finish after the
// stop too.
TEST_P(MiningRunThreads, SharesNeverStopTheWorkersAndEveryOneArrives) {
    // Two of the eight positions are shares, so hits must be twice the batches: 50 batches give
    // 100 hits and 400 nonces counted.
    ScriptedHasher scripted;
    scripted.hashes_by_position[0] = SHARE_HASH;
    scripted.hashes_by_position[5] = SHARE_HASH;
    scripted.job_stop = stop_;
    scripted.stop_after_batches = 50;
    auto run = start(scripted, BLOCK_TARGET, SHARE_TARGET);
    const std::vector<Found> hits = every_hit(*run);
    // Batch 50 asks for the stop, but other workers can begin further batches before they see it.
    // The number is therefore a lower bound, and the checks below use the real count.
    EXPECT_GE(scripted.batches.load(), 50u);
    EXPECT_EQ(hits.size(), 2 * scripted.batches.load());
    std::set<std::uint64_t> nonces;
    for (const Found& hit : hits) {
        EXPECT_EQ(hit.kind, FoundKind::Share);
        nonces.insert(hit.nonce);
        const std::size_t position = scripted.position_of_nonce.at(hit.nonce);
        EXPECT_TRUE(position == 0 || position == 5) << position;
    }
    EXPECT_EQ(nonces.size(), hits.size()) << "each hit arrives once";
    // Batches whose results came after the stop are counted too.
    EXPECT_EQ(counter_->total(), scripted.batches.load() * scripted.batch_size);
}

// A block ends the job by itself; every hit of the batches in hand, before
// and after the block in nonce order, still arrives.
TEST_P(MiningRunThreads, FirstBlockAsksForTheJobsStopAndNoHitIsLost) {
    // The hasher gets no stop source here, so the stop seen below can only have come from the run
    // itself, on finding a block.
    ScriptedHasher scripted;
    scripted.hashes_by_position[1] = SHARE_HASH;
    scripted.hashes_by_position[2] = BLOCK_HASH;
    scripted.hashes_by_position[3] = BLOCK_HASH;
    scripted.hashes_by_position[6] = SHARE_HASH;
    auto run = start(scripted, BLOCK_TARGET, SHARE_TARGET);
    const std::vector<Found> hits = every_hit(*run);
    EXPECT_TRUE(stop_.stop_requested());
    const std::uint64_t batches = scripted.batches.load();
    EXPECT_GE(batches, 1u);
    // A worker's own first batch holds a block, so the stop is already asked for when it would
    // begin a second one.
    EXPECT_LE(batches, GetParam()) << "each worker ends after the batch in hand";
    ASSERT_EQ(hits.size(), 4 * batches);
    EXPECT_EQ(hits[0].kind, FoundKind::Share) << "a worker's hits arrive in nonce order";
    // Counts hits by place in the batch. If three workers each finish one batch, that makes 12
    // hits, three from each of the places 1, 2, 3 and 6, so a lost or doubled hit shows up by its
    // place.
    std::map<std::size_t, std::uint64_t> hits_by_position;
    for (const Found& hit : hits)
        ++hits_by_position[scripted.position_of_nonce.at(hit.nonce)];
    EXPECT_EQ(hits_by_position, (std::map<std::size_t, std::uint64_t>{
                                    {1, batches}, {2, batches}, {3, batches}, {6, batches}}));
}

// Every nonce begun is counted before its batch is hashed; only those of the
// batches finished count as tested, what the expected hits are worked out
// from.
TEST_P(MiningRunThreads, NoncesTestedAreThoseOfTheBatchesFinished) {
    // If the run ends on batch 30 exactly, batches 3, 6 up to 30 are given up, which is 10. Then
    // 240 nonces were begun and 160 tested. Later batches change the figures but not the relation
    // checked below.
    ScriptedHasher scripted;
    scripted.job_stop.emplace(stop_);
    scripted.stop_after_batches = 30;
    scripted.give_up_every = 3;
    auto run = start(scripted, BLOCK_TARGET, SHARE_TARGET);
    // Taken while the run exists, and holding shared ownership, so that it can still be read after
    // the reset below.
    const std::shared_ptr<const std::atomic<std::uint64_t>> tested = run->tested_counter();
    EXPECT_TRUE(every_hit(*run).empty());
    const std::uint64_t batches = scripted.batches.load();
    EXPECT_GE(scripted.given_up.load(), 10u);
    EXPECT_EQ(counter_->total(), batches * scripted.batch_size);
    EXPECT_EQ(tested->load(), (batches - scripted.given_up.load()) * scripted.batch_size);
    run.reset();
    EXPECT_EQ(tested->load(), (batches - scripted.given_up.load()) * scripted.batch_size)
        << "the count outlives its run for whoever still reads it";
}

// The names use an underscore because GoogleTest allows only letters, digits and underscores in
// them.
INSTANTIATE_TEST_SUITE_P(ThreadCounts, MiningRunThreads, ::testing::Values(1u, 2u, 3u),
                         [](const auto& param_info) {
                             return "threads_" + std::to_string(param_info.param);
                         });

// The hasher asks for the stop only once it has been called from as many different threads as
// there are workers. If workers shared a thread, or one never started, this test would not end.
TEST(MiningRun, WorkersRunOnThreadsOfTheirOwnEvenBeyondTheProcessorCount) {
    for (const std::uint64_t workers : {1u, 6u}) {
        ScriptedHasher scripted;
        std::stop_source stop;
        scripted.job_stop = stop;
        scripted.stop_when_threads_seen = workers;
        auto counter = std::make_shared<ThreadHashCounts>(workers);
        // No hash is below an all-zero target, so this run can produce neither blocks nor shares
        // and ends only by the stop.
        auto run = MiningRun::start(MiningWork{Hash{}, Hash{}, Hash{}}, workers, stop, counter,
                                    scripted.hasher());
        ASSERT_TRUE(run);
        EXPECT_EQ((*run)->worker_count(), workers);
        EXPECT_TRUE(every_hit(**run).empty());
        EXPECT_FALSE(scripted.threads.contains(std::this_thread::get_id()));
        EXPECT_EQ(scripted.threads.size(), workers);
    }
}

// The counts are made for three threads and the run has two: spare counts are accepted, while too
// few are an error.
TEST(MiningRun, StopFromAnotherThreadEndsARunThatNeverHits) {
    ScriptedHasher scripted;
    std::stop_source stop;
    auto counter = std::make_shared<ThreadHashCounts>(3);
    auto run =
        MiningRun::start(MiningWork{Hash{}, Hash{}, Hash{}}, 2, stop, counter, scripted.hasher());
    ASSERT_TRUE(run);
    // Waits for ten batches, so that the stop arrives while workers are hashing and this test's
    // thread is in next_hit, not before the run is under way.
    std::thread stopper([&] {
        while (scripted.batches.load() < 10)
            std::this_thread::yield();
        stop.request_stop();
    });
    EXPECT_FALSE((*run)->next_hit());
    stopper.join();
}

// Nothing but the run's own destruction can end this run: the hasher has no stop source and its
// hashes are all misses. Waiting for five batches makes sure there are live workers to end.
TEST(MiningRun, EndingTheRunStopsItsWorkers) {
    ScriptedHasher scripted;
    std::stop_source stop;
    auto counter = std::make_shared<ThreadHashCounts>(3);
    auto run =
        MiningRun::start(MiningWork{Hash{}, Hash{}, Hash{}}, 3, stop, counter, scripted.hasher());
    ASSERT_TRUE(run);
    while (scripted.batches.load() < 5)
        std::this_thread::yield();
    run->reset();  // returns once every worker has ended
    // The run asks for the stop on the source it was given, so its owner sees the job as stopped
    // too.
    EXPECT_TRUE(stop.stop_requested());
}

// Paused, the workers finish the batch in hand and hash no other, their
// job kept; resumed, they go on with it; paused still, the job's stop ends
// them.
TEST(MiningRun, APausedRunHashesNothingUntilResumedAndStillStops) {
    using namespace std::chrono_literals;
    ScriptedHasher scripted;
    scripted.hashes_by_position[0] = SHARE_HASH;
    std::stop_source stop;
    auto counter = std::make_shared<ThreadHashCounts>(2);
    // The run is given a pointer to the gate, so the gate is declared first and outlives it.
    PauseGate gate;
    Result<std::unique_ptr<MiningRun>> run =
        MiningRun::start(MiningWork{Hash{}, BLOCK_TARGET, SHARE_TARGET}, 2, stop, counter,
                         scripted.hasher(), {}, &gate);
    ASSERT_TRUE(run) << run.error().full();
    // The first hit proves that the workers are hashing. Without it, the pause could come before
    // they had started and the test would show nothing.
    ASSERT_TRUE((*run)->next_hit());
    ASSERT_TRUE(gate.set_paused(true));
    std::this_thread::sleep_for(100ms);  // the batches in hand finish
    const std::uint64_t paused_at = scripted.batches.load();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(scripted.batches.load(), paused_at);
    // Nonces are counted before they are hashed, so equal totals also show that no worker counted
    // a batch and then waited at the gate with it.
    EXPECT_EQ(counter->total(), paused_at * scripted.batch_size);
    ASSERT_TRUE(gate.set_paused(false));
    const auto resumed = std::chrono::steady_clock::now();
    // The limit of ten seconds turns a resume that fails into a failed expectation below, instead
    // of a test that hangs.
    while (scripted.batches.load() == paused_at && std::chrono::steady_clock::now() - resumed < 10s)
        std::this_thread::yield();
    EXPECT_GT(scripted.batches.load(), paused_at);
    ASSERT_TRUE(gate.set_paused(true));
    stop.request_stop();
    // Drains the shares left over from before the stop. The loop ends only when the paused workers
    // have left the gate and finished.
    while ((*run)->next_hit()) {
    }
    // Shows that the workers ended because of the stop, not through an exception.
    EXPECT_EQ((*run)->failures().count, 0u);
}

// Records the nonces of both workers in one set. A repeat within a batch, between batches or
// between workers would leave the set smaller than the number drawn. The stop is asked for at 800
// nonces, which is 100 batches of 8.
TEST(MiningRun, DrawsFreshNoncesForEveryBatch) {
    std::mutex mutex;
    std::set<std::uint64_t> distinct;
    std::uint64_t drawn = 0;
    std::stop_source stop;
    auto counter = std::make_shared<ThreadHashCounts>(3);
    detail::BatchHasher recording{8, [&](const Hash&, std::span<const std::uint64_t> nonces) {
                                      std::lock_guard lock(mutex);
                                      distinct.insert(nonces.begin(), nonces.end());
                                      drawn += nonces.size();
                                      if (drawn >= 800)
                                          stop.request_stop();
                                      // The nonce 0 in these results does not matter, since a miss
                                      // is not reported.
                                      return std::vector<PowResult>(8, {0, MISS_HASH});
                                  }};
    auto run = MiningRun::start(MiningWork{Hash{}, BLOCK_TARGET, SHARE_TARGET}, 2, stop, counter,
                                recording);
    ASSERT_TRUE(run);
    EXPECT_TRUE(every_hit(**run).empty());
    // Among a few hundred 64-bit random values a repeat would point at a broken generator.
    EXPECT_GE(drawn, 800u);
    EXPECT_EQ(distinct.size(), drawn);
    EXPECT_EQ(counter->total(), drawn);
}

// Each worker counts what it begins into its own thread's count, by its
// thread's index (its name, "mine/<i>"); counts beyond the run's threads stay
// untouched, and the run's count is the sum.
TEST(MiningRun, EachWorkerCountsIntoItsThreadsOwnCount) {
    // The hasher keeps its own tally by thread name, which is then compared with the run's counts
    // slot by slot. A right total placed in the wrong slots would fail.
    std::mutex mutex;
    std::vector<std::uint64_t> begun(4, 0);
    std::stop_source stop;
    detail::BatchHasher recording{8, [&](const Hash&, std::span<const std::uint64_t> nonces) {
                                      // Linux limits a thread name to 16 bytes, the closing null
                                      // included.
                                      char name[16] = {};
                                      (void)pthread_getname_np(pthread_self(), name, sizeof name);
                                      std::lock_guard lock(mutex);
                                      // Dropping the five characters of "mine/" leaves the index,
                                      // so "mine/2" adds to slot 2. at() throws on an index
                                      // outside the four slots instead of writing past them.
                                      begun.at(std::stoul(std::string(name).substr(5))) +=
                                          nonces.size();
                                      // Waits for all three workers, so that a fast one cannot end
                                      // the run before a slow one has begun. 400 nonces are 50
                                      // batches each.
                                      if (begun[0] >= 400 && begun[1] >= 400 && begun[2] >= 400)
                                          stop.request_stop();
                                      return std::vector<PowResult>(8, {0, MISS_HASH});
                                  }};
    auto counts = std::make_shared<ThreadHashCounts>(4);
    auto run = MiningRun::start(MiningWork{Hash{}, BLOCK_TARGET, SHARE_TARGET}, 3, stop, counts,
                                recording);
    ASSERT_TRUE(run);
    EXPECT_TRUE(every_hit(**run).empty());
    // Ends the run before the counts are read, so that no worker can still be adding to them.
    run->reset();
    EXPECT_EQ(counts->read(), begun);
    EXPECT_EQ(begun[3], 0u);
    EXPECT_EQ(counts->total(), begun[0] + begun[1] + begun[2]);
}

// An allocation failure in one worker ends that worker alone.
TEST(MiningRun, AWorkerThatThrowsEndsAloneAndTheOthersCarryOn) {
    // exchange returns false to exactly one caller, so one batch throws however the workers race.
    // Which worker it hits is left to timing.
    std::atomic<bool> thrown{false};
    std::atomic<std::uint64_t> shares_made{0};
    std::stop_source stop;
    auto counter = std::make_shared<ThreadHashCounts>(3);
    // A copy of the source shares its stop state (and spares GCC 12 at -O1 a
    // false "may be used uninitialized" about the one on the stack).
    detail::BatchHasher failing_once{
        4, [&thrown, &shares_made, stop](const Hash&, std::span<const std::uint64_t> nonces) {
            if (!thrown.exchange(true))
                throw std::bad_alloc();
            if (++shares_made == 100)
                stop.request_stop();
            // One share in each batch that returns, so the hits must equal shares_made, including
            // batches finished after the stop was asked for.
            return std::vector<PowResult>{{nonces[0], SHARE_HASH},
                                          {nonces[1], MISS_HASH},
                                          {nonces[2], MISS_HASH},
                                          {nonces[3], MISS_HASH}};
        }};
    auto run = MiningRun::start(MiningWork{Hash{}, BLOCK_TARGET, SHARE_TARGET}, 3, stop, counter,
                                failing_once);
    ASSERT_TRUE(run);
    const std::vector<Found> hits = every_hit(**run);
    EXPECT_TRUE(thrown.load());
    EXPECT_EQ(hits.size(), shares_made.load());
    EXPECT_GE(hits.size(), 100u);
    // The two workers left kept going to 100 shares and beyond, and neither of them may appear in
    // the failure count.
    EXPECT_EQ((*run)->failures().count, 1u);
    EXPECT_EQ((*run)->failures().first_reason, "std::bad_alloc");
}

// With every worker gone the run ends by itself, and says why.
TEST(MiningRun, ARunWhoseWorkersAllFailEndsAndCountsThem) {
    std::stop_source stop;
    auto counter = std::make_shared<ThreadHashCounts>(3);
    // The return type is written out because a lambda that only throws would otherwise be deduced
    // to return void and would not fit the hasher's signature.
    const detail::BatchHasher failing{
        4, [](const Hash&, std::span<const std::uint64_t>) -> std::vector<PowResult> {
            throw std::bad_alloc();
        }};
    auto run =
        MiningRun::start(MiningWork{Hash{}, BLOCK_TARGET, SHARE_TARGET}, 3, stop, counter, failing);
    ASSERT_TRUE(run);
    // No stop is asked for, so this returns only if next_hit notices that the last worker has
    // gone. Otherwise it would wait for ever.
    EXPECT_TRUE(every_hit(**run).empty());
    EXPECT_FALSE(stop.stop_requested()) << "nothing stopped it: its workers are gone";
    EXPECT_EQ((*run)->failures().count, 3u);
    EXPECT_EQ((*run)->failures().first_reason, "std::bad_alloc");
}

// The largest 64-bit count is also more than the four counts made, yet the error expected is the
// failure to spawn. The order of the checks in start is therefore part of what this test pins
// down.
TEST(MiningRun, AThreadCountThatCannotBeStartedIsAnError) {
    struct Case {
        std::uint64_t threads;
        std::size_t counts;  // the threads the hash counts were made for
        const char* message;
        // How many underlying errors the message must carry: one for the thread that could not be
        // spawned, none where start refuses the request by itself.
        std::size_t causes;
    };
    // 0 is settled by the command line; a run is only ever given a count.
    for (const Case& c :
         {Case{0, 4, "no mining threads asked for", 0},
          Case{std::numeric_limits<std::uint64_t>::max(), 4, "failed to spawn thread", 1},
          Case{3, 2, "mining threads asked for: 3, hash counts made for 2", 0}}) {
        ScriptedHasher scripted;
        std::stop_source stop;
        auto counter = std::make_shared<ThreadHashCounts>(c.counts);
        auto run = MiningRun::start(MiningWork{Hash{}, BLOCK_TARGET, SHARE_TARGET}, c.threads, stop,
                                    counter, scripted.hasher());
        ASSERT_FALSE(run) << c.threads;
        EXPECT_EQ(run.error().message(), c.message);
        EXPECT_EQ(run.error().causes().size(), c.causes);
        // A failed start must leave no worker behind that has hashed or counted anything.
        EXPECT_EQ(scripted.batches.load(), 0u);
        EXPECT_EQ(counter->total(), 0u);
    }
}

class RealChains : public ::testing::TestWithParam<const HashingKernel*> {};

// The real kernels, each forced in turn.
TEST_P(RealChains, ReportSharesThatPowHashConfirms) {
    // Stays in force until the end of the test, so both the run and the later batch_size() call
    // use the forced kernel.
    const test::ForcedKernel forced(*GetParam());
    ASSERT_TRUE(forced.forced());
    // Every hash below all-0xff meets this share target, so every result is a share.
    std::stop_source stop;
    auto counter = std::make_shared<ThreadHashCounts>(3);
    const Hash input = filled(0x5a);
    // No hasher is passed, so the run uses the real chains. The all-zero block target keeps any
    // result from being a block, which would end the run.
    auto run = MiningRun::start(MiningWork{input, Hash{}, filled(0xff)}, 2, stop, counter);
    ASSERT_TRUE(run);
    std::vector<Found> hits;
    // Takes three hits and no more, because shares do not end a run and draining it would not
    // finish. If the run ends early, fewer hits are collected and the size check below fails.
    for (std::size_t i = 0; i < 3; ++i) {
        if (std::optional<Found> hit = (*run)->next_hit())
            hits.push_back(*hit);
    }
    run->reset();
    const std::size_t size = batch_size();
    ASSERT_EQ(hits.size(), 3u);
    for (const Found& hit : hits) {
        EXPECT_EQ(hit.kind, FoundKind::Share);
        // Recomputes each hash on its own from the input and the reported nonce, so a kernel that
        // mixed up its lanes would be caught even if the hashes themselves were right.
        EXPECT_EQ(hit.hash, pow_hash(input, hit.nonce));
    }
    EXPECT_EQ(size, GetParam()->lanes);
    EXPECT_GE(counter->total(), size);
    // Nonces are counted by whole batches, so with the workers ended the total must be a multiple
    // of the kernel's lanes.
    EXPECT_EQ(counter->total() % size, 0u);
}

INSTANTIATE_TEST_SUITE_P(Kernels, RealChains, ::testing::ValuesIn(test::supported_kernels()),
                         [](const auto& param_info) { return test::kernel_test_name(param_info); });

}  // namespace
}  // namespace varnholt
