#include "main/benchmark/machine_benchmark.hpp"

#include <algorithm>
#include <cmath>

#include "core/simd_mining/known_answers.hpp"
#include "core/simd_mining/mining_tier.hpp"
#include "core/simd_mining/pow_types.hpp"
#include "core/text/safe_text.hpp"
#include "core/threads/items_per_second.hpp"
#include "core/threads/start_thread.hpp"

namespace varnholt {
namespace {

constexpr std::string_view PREFIX = "benchmark: ";

std::string kernel_keys(const HashingKernel& kernel) {
    return "kernel=" + std::string(kernel.name) + " tier=" + std::string(tier_name(kernel.tier)) +
           " lanes=" + std::to_string(kernel.lanes);
}

// Which of `kernels` this processor runs and gives the published answers,
// in their order. Each is checked on a thread of its own, so that all take
// no longer than the slowest.
Result<std::vector<bool>> known_answer_verdicts(std::span<const HashingKernel> kernels) {
    std::vector<char> gives(kernels.size(), 0);
    {
        std::vector<std::jthread> checks;
        for (std::size_t i = 0; i < kernels.size(); ++i) {
            Result<std::jthread> check = start_thread("answers/" + std::to_string(i), [&, i] {
                gives[i] = gives_known_answers(kernels[i]) ? 1 : 0;
            });
            if (!check)
                return check.error().wrapped_in("check the kernels' answers");
            checks.push_back(std::move(*check));
        }
    }
    return std::vector<bool>(gives.begin(), gives.end());
}

// Nonces per second of the kernel on `threads` threads hashing full batches
// (which nonces does not change the work).
Result<double> kernel_hashrate(const HashingKernel& kernel, std::uint64_t threads, double seconds) {
    const Hash input{};
    std::vector<std::uint64_t> nonces(kernel.lanes);
    for (std::size_t k = 0; k < nonces.size(); ++k)
        nonces[k] = k;
    return items_per_second(threads, seconds, [&kernel, &input, &nonces] {
        return std::uint64_t{kernel.entry(input, nonces, POW_ITERATIONS, nullptr).size()};
    });
}

}  // namespace

std::vector<std::uint64_t> benchmark_thread_counts(std::uint64_t processors) {
    std::vector<std::uint64_t> counts = {1, processors / 2, processors};
    counts.erase(std::remove_if(counts.begin(), counts.end(),
                                [](std::uint64_t count) { return count == 0; }),
                 counts.end());
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
    return counts;
}

std::optional<Error> run_machine_benchmark(const BenchmarkPlan& plan,
                                           std::span<const HashingKernel> kernels,
                                           const std::function<void(const std::string&)>& print) {
    print(std::string(PREFIX) + "version=" + std::string(plan.version) + " processor=" +
          quoted_safe_text(plan.processor_name) + " processors=" + std::to_string(plan.processors));
    const Result<std::vector<bool>> gives = known_answer_verdicts(kernels);
    if (!gives)
        return gives.error();
    std::vector<const HashingKernel*> measured;
    for (std::size_t i = 0; i < kernels.size(); ++i) {
        if (!tier_supported(kernels[i].tier))
            continue;
        if ((*gives)[i])
            measured.push_back(&kernels[i]);
        else
            print(std::string(PREFIX) + kernel_keys(kernels[i]) +
                  " known_answers=failed measured=no");
    }
    const std::vector<std::uint64_t> thread_counts = benchmark_thread_counts(plan.processors);
    const double each_seconds = plan.seconds / static_cast<double>(std::max<std::size_t>(
                                                   1, measured.size() * thread_counts.size()));
    for (const HashingKernel* kernel : measured) {
        for (const std::uint64_t threads : thread_counts) {
            const Result<double> rate = kernel_hashrate(*kernel, threads, each_seconds);
            if (!rate)
                return rate.error().wrapped_in("time the " + std::string(kernel->name) + " kernel");
            print(std::string(PREFIX) + kernel_keys(*kernel) +
                  " threads=" + std::to_string(threads) +
                  " hashrate=" + std::to_string(std::llround(*rate)) + " H/s");
        }
    }
    if (plan.miners_kernel) {
        print(std::string(PREFIX) + "miner " + kernel_keys(*plan.miners_kernel) +
              " threads=" + std::to_string(plan.miner_threads));
    }
    return std::nullopt;
}

}  // namespace varnholt
