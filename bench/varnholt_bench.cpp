// What this machine can mine: nonces per second of each hashing path on one
// thread and on all threads, against the official BLAKE3 library's own
// vector kernel (eight-way AVX2, or four-way NEON on ARM) measured in the
// same run, and how fast a stopped job ends.
#include <sodium.h>
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#if defined(__x86_64__)
#include <x86intrin.h>
#endif
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "core/simd_mining/cpu_features.hpp"
#include "core/simd_mining/eight_lane_chain.hpp"
#include "core/simd_mining/mine_batch.hpp"
#include "core/simd_mining/mining_run.hpp"
#include "core/simd_mining/mining_tier.hpp"
#include "core/simd_mining/scalar_chain.hpp"
#include "core/simd_mining/wide_lane_chain.hpp"
#include "main/processor_count.hpp"
#include "reference_chains.h"
#include "throughput.hpp"

namespace varnholt {
namespace {

constexpr std::uint64_t COMPRESSIONS_PER_NONCE = POW_ITERATIONS + 1;
constexpr std::uint64_t REFERENCE_ROUNDS_PER_UNIT = 20'000;

struct PathRates {
    double scalar_nonces_per_s = 0;
    // The AVX2 tier: the kernel the miner uses, and each of its two kernels.
    double eight_lane_nonces_per_s = 0;
    double sixteen_lane_kernel_nonces_per_s = 0;
    double eight_lane_kernel_nonces_per_s = 0;
    double wide_nonces_per_s = 0;
    double neon_nonces_per_s = 0;
    double reference_compressions_per_s = 0;

    // The tier that does what the reference kernel does: AVX2 on x86-64,
    // NEON on ARM.
    [[nodiscard]] double like_reference_nonces_per_s() const {
        return neon_nonces_per_s > 0 ? neon_nonces_per_s : eight_lane_nonces_per_s;
    }

    [[nodiscard]] double wide_over_eight_lane() const {
        return eight_lane_nonces_per_s > 0 ? wide_nonces_per_s / eight_lane_nonces_per_s : 0;
    }

    [[nodiscard]] double sixteen_over_eight_lane_kernel() const {
        return eight_lane_kernel_nonces_per_s > 0
                   ? sixteen_lane_kernel_nonces_per_s / eight_lane_kernel_nonces_per_s
                   : 0;
    }

    // Our compressions per second over the reference kernel's, on the same
    // instruction set.
    [[nodiscard]] double ratio() const {
        if (reference_compressions_per_s == 0)
            return 0;
        return like_reference_nonces_per_s() * COMPRESSIONS_PER_NONCE /
               reference_compressions_per_s;
    }
};

Hash bench_input() {
    Hash input;
    randombytes_buf(input.data(), input.size());
    return input;
}

std::array<std::uint64_t, WIDE_LANES> random_nonces() {
    std::array<std::uint64_t, WIDE_LANES> nonces;
    randombytes_buf(nonces.data(), sizeof nonces);
    return nonces;
}

// The miner's batch must agree with the scalar chain at full length before
// anything is timed (four lanes of it; the short self-check covers them all).
bool paths_agree(const Hash& input) {
    const auto nonces = random_nonces();
    const std::vector<PowResult> results = mine_batch(input, nonces);
    for (std::size_t k = 0; k < results.size(); k += results.size() / SCALAR_BATCH_SIZE) {
        if (results[k].hash != pow_hash(input, nonces[k]))
            return false;
    }
    return true;
}

bool measured(MiningTier tier, MiningTier widest) {
    return tier_supported(tier) && tier <= widest;
}

// The paths, on one thread and on all, take turns in short slices instead of
// one whole measurement after another: a change in the machine's speed during
// the run (a busy neighbour on a shared host, a clock step) then falls on
// every path alike, and the ratios between them hold.
constexpr double SLICE_SECONDS = 0.5;

struct TimedPath {
    std::uint64_t threads;
    double* rate;
    std::function<std::uint64_t()> unit;
};

double& rate_of(PathRates& rates, MiningTier tier) {
    switch (tier) {
        case MiningTier::Neon:
            return rates.neon_nonces_per_s;
        case MiningTier::Wide:
            return rates.wide_nonces_per_s;
        case MiningTier::EightLane:
            return rates.eight_lane_nonces_per_s;
        case MiningTier::Scalar:
            break;
    }
    return rates.scalar_nonces_per_s;
}

// Each tier is timed through the entry the miner's batches use, the AVX2 tier
// once for each of its kernels.
void add_paths(std::vector<TimedPath>& paths, std::uint64_t threads, PathRates& rates,
               const Hash& input, MiningTier widest) {
    for (const MiningTier tier :
         {MiningTier::Scalar, MiningTier::EightLane, MiningTier::Wide, MiningTier::Neon}) {
        if (!measured(tier, widest))
            continue;
        if (tier == MiningTier::EightLane) {
            for (const Avx2Kernel kernel : {Avx2Kernel::SixteenLane, Avx2Kernel::EightLane}) {
                double& rate = kernel == Avx2Kernel::SixteenLane
                                   ? rates.sixteen_lane_kernel_nonces_per_s
                                   : rates.eight_lane_kernel_nonces_per_s;
                paths.push_back({threads, &rate, [&input, kernel] {
                                     const std::vector<PowResult> results =
                                         detail::mine_avx2_kernel_with_rehashes(
                                             kernel, input, random_nonces(), POW_ITERATIONS);
                                     asm volatile("" : : "r"(results[0].hash[0]));
                                     return std::uint64_t{results.size()};
                                 }});
            }
            continue;
        }
        paths.push_back({threads, &rate_of(rates, tier), [&input, tier] {
                             const std::vector<PowResult> results = detail::mine_tier_with_rehashes(
                                 tier, input, random_nonces(), POW_ITERATIONS);
                             asm volatile("" : : "r"(results[0].hash[0]));
                             return std::uint64_t{results.size()};
                         }});
    }
    if (measured(MiningTier::EightLane, widest) || measured(MiningTier::Neon, widest)) {
        paths.push_back({threads, &rates.reference_compressions_per_s, [] {
                             const std::uint8_t sink =
                                 reference_vector_chain(REFERENCE_ROUNDS_PER_UNIT);
                             asm volatile("" : : "r"(sink));
                             return REFERENCE_ROUNDS_PER_UNIT * reference_vector_lanes();
                         }});
    }
}

struct Measurement {
    PathRates one_thread;
    PathRates all_threads;
};

// Every path on one thread and on `threads` threads, all in the same turns.
Measurement measure(std::uint64_t threads, double seconds, const Hash& input, MiningTier widest) {
    Measurement measurement;
    std::vector<TimedPath> paths;
    add_paths(paths, 1, measurement.one_thread, input, widest);
    if (threads > 1)
        add_paths(paths, threads, measurement.all_threads, input, widest);
    // Slices of equal length: the mean of their rates is the rate over all.
    const auto slices =
        static_cast<std::uint64_t>(std::max(1.0, std::round(seconds / SLICE_SECONDS)));
    const double slice_seconds = seconds / static_cast<double>(slices);
    for (std::uint64_t slice = 0; slice < slices; ++slice) {
        for (const TimedPath& path : paths)
            *path.rate += bench::items_per_second(path.threads, slice_seconds, path.unit) /
                          static_cast<double>(slices);
    }
    if (threads == 1)
        measurement.all_threads = measurement.one_thread;
    for (PathRates* rates : {&measurement.one_thread, &measurement.all_threads}) {
        rates->eight_lane_nonces_per_s = avx2_kernel() == Avx2Kernel::SixteenLane
                                             ? rates->sixteen_lane_kernel_nonces_per_s
                                             : rates->eight_lane_kernel_nonces_per_s;
    }
    return measurement;
}

// The processor's own counter: the time-stamp counter on x86-64 (its base
// clock), the generic timer's virtual count on ARM (a fixed frequency).
std::uint64_t counter_ticks() {
#if defined(__x86_64__)
    return __rdtsc();
#elif defined(__aarch64__)
    std::uint64_t ticks;
    asm volatile("mrs %0, cntvct_el0" : "=r"(ticks));
    return ticks;
#else
    return 0;
#endif
}

#if defined(__aarch64__)
constexpr const char* COUNTER_NAME = "generic-timer ticks";
#else
constexpr const char* COUNTER_NAME = "time-stamp-counter cycles";
#endif

// Counter ticks per second, against the steady clock.
double tsc_per_second() {
    const auto start = std::chrono::steady_clock::now();
    const std::uint64_t ticks = counter_ticks();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return static_cast<double>(counter_ticks() - ticks) / elapsed.count();
}

// How long a job's mining threads take to end once its stop is asked for,
// with every thread in the middle of a batch.
double stop_latency_seconds(std::uint64_t threads, const Hash& input) {
    const Hash never{};  // no hash is below zero
    auto counter = std::make_shared<std::atomic<std::uint64_t>>(0);
    Result<std::unique_ptr<MiningRun>> run =
        MiningRun::start(MiningWork{input, never, never}, threads, std::stop_source(), counter);
    if (!run)
        return -1.0;
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const auto stopped = std::chrono::steady_clock::now();
    run->reset();  // asks for the job's stop and waits for every worker
    const std::chrono::duration<double> latency = std::chrono::steady_clock::now() - stopped;
    return latency.count();
}

nlohmann::json to_json(const PathRates& rates) {
    return {{"scalar_nonces_per_s", rates.scalar_nonces_per_s},
            {"eight_lane_nonces_per_s", rates.eight_lane_nonces_per_s},
            {"sixteen_lane_kernel_nonces_per_s", rates.sixteen_lane_kernel_nonces_per_s},
            {"eight_lane_kernel_nonces_per_s", rates.eight_lane_kernel_nonces_per_s},
            {"sixteen_over_eight_lane_kernel", rates.sixteen_over_eight_lane_kernel()},
            {"wide_nonces_per_s", rates.wide_nonces_per_s},
            {"neon_nonces_per_s", rates.neon_nonces_per_s},
            {"wide_over_eight_lane", rates.wide_over_eight_lane()},
            {"reference_compressions_per_s", rates.reference_compressions_per_s},
            {"ratio", rates.ratio()}};
}

void print_rates(const char* label, const PathRates& rates) {
    if (rates.neon_nonces_per_s > 0) {
        std::printf(
            "%-10s scalar %8.1f nonces/s   neon %8.1f nonces/s   reference %7.2f M "
            "compressions/s   ratio neon/reference per compression %.3f\n",
            label, rates.scalar_nonces_per_s, rates.neon_nonces_per_s,
            rates.reference_compressions_per_s / 1e6, rates.ratio());
        return;
    }
    std::printf(
        "%-10s scalar %8.1f nonces/s   eight-lane %8.1f nonces/s   wide %8.1f nonces/s "
        "(wide/eight-lane %.2f)   reference %7.2f M compressions/s   ratio eight-lane/reference "
        "per compression %.3f\n",
        label, rates.scalar_nonces_per_s, rates.eight_lane_nonces_per_s, rates.wide_nonces_per_s,
        rates.wide_over_eight_lane(), rates.reference_compressions_per_s / 1e6, rates.ratio());
    if (rates.eight_lane_kernel_nonces_per_s > 0) {
        std::printf(
            "%-10s eight-lane tier's kernels: sixteen-lane %8.1f nonces/s   eight-lane %8.1f "
            "nonces/s   sixteen-lane/eight-lane %.3f\n",
            "", rates.sixteen_lane_kernel_nonces_per_s, rates.eight_lane_kernel_nonces_per_s,
            rates.sixteen_over_eight_lane_kernel());
    }
}

int run(int argc, char** argv) {
    CLI::App app{"Measures the hash rate of each mining path on this machine", "varnholt-bench"};
    double seconds = 3.0;
    std::uint64_t threads = available_processors().value_or(1);
    bool json = false;
    app.add_option("--seconds", seconds,
                   "Seconds per measurement (taken in turns of half-second slices)")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    app.add_option("--threads", threads, "Threads for the all-threads measurement")
        ->check(CLI::Range(std::uint64_t{1}, std::uint64_t{4096}))
        ->capture_default_str();
    app.add_flag("--json", json, "Print one JSON object instead of text");
    std::string tier_option;
    app.add_option("--tier", tier_option,
                   "Use and measure tiers up to this one: scalar, eight_lane or wide on "
                   "x86-64, scalar or neon on ARM (default: the miner's own choice)")
        ->check(CLI::IsMember({"scalar", "eight_lane", "wide", "neon"}));
    CLI11_PARSE(app, argc, argv);

    if (sodium_init() < 0) {
        std::fputs("varnholt-bench: cannot initialise libsodium\n", stderr);
        return 1;
    }
    const Hash input = bench_input();
    if (!tier_option.empty()) {
        const MiningTier wanted = tier_option == "wide"         ? MiningTier::Wide
                                  : tier_option == "eight_lane" ? MiningTier::EightLane
                                  : tier_option == "neon"       ? MiningTier::Neon
                                                                : MiningTier::Scalar;
        if (wanted > mining_tier() || !force_mining_tier(wanted)) {
            std::fprintf(stderr, "varnholt-bench: this processor cannot use the %s tier\n",
                         tier_option.c_str());
            return 1;
        }
    }
    const MiningTier widest = mining_tier();
    const std::string tier(tier_name(widest));
    const std::string kernel =
        widest == MiningTier::EightLane
            ? " (" + std::string(avx2_kernel_name(avx2_kernel())) + " kernel)"
            : std::string();
    if (!paths_agree(input)) {
        std::fputs("varnholt-bench: the miner's kernel disagrees with the scalar chain\n", stderr);
        return 1;
    }

    // Let the cores reach their sustained clock before anything is timed.
    (void)bench::items_per_second(threads, 1.0, [] {
        const std::uint8_t sink = reference_general_hasher_chain(REFERENCE_ROUNDS_PER_UNIT);
        asm volatile("" : : "r"(sink));
        return REFERENCE_ROUNDS_PER_UNIT;
    });
    const double general_hasher_compressions_per_s = bench::items_per_second(1, seconds, [] {
        const std::uint8_t sink = reference_general_hasher_chain(REFERENCE_ROUNDS_PER_UNIT);
        asm volatile("" : : "r"(sink));
        return REFERENCE_ROUNDS_PER_UNIT;
    });
    const Measurement measurement = measure(threads, seconds, input, widest);
    const PathRates& one = measurement.one_thread;
    const PathRates& all = measurement.all_threads;
    const double scalar_over_general =
        one.scalar_nonces_per_s * COMPRESSIONS_PER_NONCE / general_hasher_compressions_per_s;
    const double best_one = std::max({one.scalar_nonces_per_s, one.eight_lane_nonces_per_s,
                                      one.wide_nonces_per_s, one.neon_nonces_per_s});
    const double best_all = std::max({all.scalar_nonces_per_s, all.eight_lane_nonces_per_s,
                                      all.wide_nonces_per_s, all.neon_nonces_per_s});
    const double scaling = best_all / best_one;
    // Cycles of the time-stamp counter (the processor's base clock) per
    // compression on one core, for the miner's tier.
    const double cycles_per_compression = tsc_per_second() / (best_one * COMPRESSIONS_PER_NONCE);
    const double stop_latency = stop_latency_seconds(threads, input);

    if (json) {
        nlohmann::json report = to_json(all);
        report["threads"] = threads;
        report["seconds"] = seconds;
        report["tier"] = tier;
        report["avx2_kernel"] = std::string(avx2_kernel_name(avx2_kernel()));
        report["batch_size"] = batch_size();
        report["single_thread"] = to_json(one);
        report["general_hasher_compressions_per_s"] = general_hasher_compressions_per_s;
        report["scalar_over_general_hasher"] = scalar_over_general;
        report["thread_scaling"] = scaling;
        report["tsc_cycles_per_compression"] = cycles_per_compression;
        report["stop_latency_s"] = stop_latency;
        std::cout << report.dump() << "\n";
        return 0;
    }
    std::printf(
        "varnholt-bench: miner tier %s%s (batch of %zu), %llu threads, %.1f s per measurement\n",
        tier.c_str(), kernel.c_str(), batch_size(), static_cast<unsigned long long>(threads),
        seconds);
    std::printf("check: the miner's batch agrees with the scalar chain at full length\n");
    print_rates("1 thread", one);
    if (threads > 1) {
        const std::string label = std::to_string(threads) + " threads";
        print_rates(label.c_str(), all);
    }
    std::printf(
        "scalar chain over the library's general hasher, per compression: %.2f "
        "(general hasher %.2f M compressions/s)\n",
        scalar_over_general, general_hasher_compressions_per_s / 1e6);
    std::printf("%llu threads over 1 thread: %.2f\n", static_cast<unsigned long long>(threads),
                scaling);
    std::printf("miner's tier on one core: %.0f %s per compression\n", cycles_per_compression,
                COUNTER_NAME);
    std::printf("a stopped job returned after %.3f s (%llu threads)\n", stop_latency,
                static_cast<unsigned long long>(threads));
    return 0;
}

}  // namespace
}  // namespace varnholt

int main(int argc, char** argv) {
    return varnholt::run(argc, argv);
}
