#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/simd_mining/hashing_kernels.hpp"
#include "core/types/error.hpp"

namespace varnholt {

// What a benchmark of this machine measures, and what it says about it.
struct BenchmarkPlan {
    // For every measurement together; each takes an equal part, and at
    // least one batch on each of its threads.
    double seconds = 1.0;
    // The processors this process may run on.
    std::uint64_t processors = 1;
    // The kernel and the thread count the miner would mine with here.
    const HashingKernel* miners_kernel = nullptr;
    std::uint64_t miner_threads = 1;
    std::string processor_name;
    std::string_view version;
};

// One thread, half the processors and all of them, each count once.
[[nodiscard]] std::vector<std::uint64_t> benchmark_thread_counts(std::uint64_t processors);

// Checks each of `kernels` that this processor can run against the published
// proof-of-work answers, times those that give them on each thread count,
// and hands `print` one line per fact: first the program and the processor,
// then a line for each kernel left out and each measurement, last the
// miner's own choice. Sends nothing anywhere. An Error when the system
// refuses a thread it needs.
[[nodiscard]] std::optional<Error> run_machine_benchmark(
    const BenchmarkPlan& plan, std::span<const HashingKernel> kernels,
    const std::function<void(const std::string&)>& print);

}  // namespace varnholt
