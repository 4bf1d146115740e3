// The lines of a benchmark of this machine, with stand-in kernels.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "core/simd_mining/mine_batch.hpp"
#include "main/benchmark/machine_benchmark.hpp"
#include "support/stand_in_kernels.hpp"

namespace varnholt {
namespace {

using namespace test::stand_in;

// Checks how many threads a benchmark tries and which lines it reports. The counts are one, half
// rounded down and all, without repeats: 15 processors give 1, 7 and 15. The second test collects
// the lines through a callback and checks them in the order they arrive.
TEST(BenchmarkThreadCounts, OneHalfAndAllEachOnce) {
    const std::vector<std::pair<std::uint64_t, std::vector<std::uint64_t>>> cases = {
        {1, {1}}, {2, {1, 2}}, {3, {1, 3}}, {4, {1, 2, 4}}, {15, {1, 7, 15}}, {64, {1, 32, 64}},
    };
    for (const auto& [processors, counts] : cases)
        EXPECT_EQ(benchmark_thread_counts(processors), counts) << processors << " processors";
}

TEST(MachineBenchmark, AKernelThatFailsTheAnswersIsReportedAndNotTimed) {
    const HashingKernel good{"good", MiningTier::Scalar, SCALAR_BATCH_SIZE, right, "", true};
    const HashingKernel faulty{"faulty", MiningTier::Scalar, SCALAR_BATCH_SIZE, one_bit_off, "",
                               true};
    const HashingKernel foreign{"foreign", other_architecture(), SCALAR_BATCH_SIZE, right, "",
                                true};
    const std::vector<HashingKernel> kernels = {faulty, foreign, good};
    // The quotes and the newline in the processor's name test the escaping: the newline must come
    // out as visible characters, keeping the report on one line. The 2 and the 5 return as
    // processors=2 and the miner's threads=5.
    const BenchmarkPlan plan{0.01, 2, &good, 5, "Some \"Processor\"\n", "9.8.7"};
    std::vector<std::string> lines;
    const std::optional<Error> failed = run_machine_benchmark(
        plan, kernels, [&lines](const std::string& line) { lines.push_back(line); });
    ASSERT_FALSE(failed) << failed->full();
    // One heading, one line for faulty, two for good and one for the miner; foreign gets none. The
    // indexing below needs all five.
    ASSERT_EQ(lines.size(), 5u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0],
              "benchmark: version=9.8.7 processor=\"Some \\\"Processor\\\"\\\\x0a\" processors=2");
    EXPECT_EQ(lines[1],
              "benchmark: kernel=faulty tier=scalar lanes=4 known_answers=failed "
              "measured=no");
    // The rate varies between runs, so only its form is checked, and it cannot be zero.
    const std::regex timed(
        "benchmark: kernel=good tier=scalar lanes=4 threads=([12]) "
        "hashrate=[1-9][0-9]* H/s");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[2], match, timed)) << lines[2];
    EXPECT_EQ(match[1], "1");
    ASSERT_TRUE(std::regex_match(lines[3], match, timed)) << lines[3];
    EXPECT_EQ(match[1], "2");
    EXPECT_EQ(lines[4], "benchmark: miner kernel=good tier=scalar lanes=4 threads=5");
}

}  // namespace
}  // namespace varnholt
