// --benchmark as seen from outside: it measures this machine, needs no
// address, and asks the pool nothing even when one is named.
#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/simd_mining/kernel_choice.hpp"
#include "main/processor_count.hpp"
#include "support/end_to_end.hpp"
#include "support/mining_kernels.hpp"
#include "support/subprocess.hpp"

namespace varnholt {
namespace {

using namespace test;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

// Keeps this process, and the processes it starts, to a few of the
// processors it may use while it lives: a benchmark on all of them would
// starve the tests running beside it.
class FewProcessors {
  public:
    explicit FewProcessors(int most) {
        (void)sched_getaffinity(0, sizeof before_, &before_);
        cpu_set_t few;
        CPU_ZERO(&few);
        for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < most; ++cpu) {
            if (CPU_ISSET(cpu, &before_)) {
                CPU_SET(cpu, &few);
                ++kept;
            }
        }
        (void)sched_setaffinity(0, sizeof few, &few);
    }
    ~FewProcessors() { (void)sched_setaffinity(0, sizeof before_, &before_); }
    FewProcessors(const FewProcessors&) = delete;
    FewProcessors& operator=(const FewProcessors&) = delete;

  private:
    cpu_set_t before_{};
};

TEST(Benchmark, MeasuresEveryKernelOfThisProcessorAndAsksThePoolNothing) {
    const FewProcessors few(4);
    const std::uint64_t processors = available_processors().value_or(1);
    // One thread, half the processors and all of them.
    const std::set<std::string> thread_counts = {
        "1", std::to_string(std::max<std::uint64_t>(processors / 2, 1)),
        std::to_string(processors)};
    auto pool = start_pool({});
    const ProcessOutput run =
        run_process(miner_command({"--benchmark", "1", "--pool-url", pool.url()}), SLOW_STEP);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(pool->stop(), 0);
    EXPECT_NE(pool->out().find("summary: work=0 shares_valid=0 shares_invalid=0 blocks_accepted=0 "
                               "blocks_rejected=0 heartbeats=0 longpolls=0"),
              std::string::npos)
        << pool->out();

    const std::vector<std::string> lines = lines_of(run.out);
    ASSERT_GE(lines.size(), 3u) << run.out;
    EXPECT_TRUE(std::regex_match(
        lines.front(),
        std::regex("benchmark: version=" + std::string(build_settings::PROGRAM_VERSION) +
                   " processor=\"[^\"]*\" processors=" + std::to_string(processors))))
        << lines.front();
    const HashingKernel& miners = mining_kernel();
    EXPECT_TRUE(std::regex_match(
        lines.back(), std::regex("benchmark: miner kernel=" + std::string(miners.name) +
                                 " tier=" + std::string(tier_name(miners.tier)) + " lanes=" +
                                 std::to_string(miners.lanes) + " threads=[1-9][0-9]*")))
        << lines.back();
    const std::regex measurement(
        "benchmark: kernel=([a-z0-9_]+) tier=([a-z0-9]+) lanes=([0-9]+) threads=([0-9]+) "
        "hashrate=[1-9][0-9]* H/s");
    std::map<std::string, std::set<std::string>> threads_by_kernel;
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(lines[i], match, measurement)) << lines[i];
        const HashingKernel* kernel = find_kernel(match[1].str());
        ASSERT_NE(kernel, nullptr) << lines[i];
        EXPECT_EQ(match[2].str(), tier_name(kernel->tier)) << lines[i];
        EXPECT_EQ(match[3].str(), std::to_string(kernel->lanes)) << lines[i];
        EXPECT_TRUE(threads_by_kernel[match[1]].insert(match[4]).second) << "twice: " << lines[i];
    }
    std::set<std::string> expected_kernels;
    for (const HashingKernel* kernel : supported_kernels())
        expected_kernels.insert(std::string(kernel->name));
    std::set<std::string> measured_kernels;
    for (const auto& [name, threads] : threads_by_kernel) {
        measured_kernels.insert(name);
        EXPECT_EQ(threads, thread_counts) << name;
    }
    EXPECT_EQ(measured_kernels, expected_kernels);
}

}  // namespace
}  // namespace varnholt
