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

#include "core/fatal/fatal_error.hpp"
#include "core/simd_mining/hashing_kernels.hpp"
#include "core/simd_mining/kernel_choice.hpp"
#include "core/simd_mining/mine_batch.hpp"
#include "core/simd_mining/mining_run.hpp"
#include "core/simd_mining/mining_tier.hpp"
#include "core/simd_mining/scalar_chain.hpp"
#include "core/simd_mining/wide_lane_chain.hpp"
#include "core/threads/items_per_second.hpp"
#include "main/processor_count.hpp"
#include "reference_chains.h"

namespace varnholt {
namespace {

// A developer's run has no use for a rate it could not take.
double taken(Result<double> rate) {
    if (!rate)
        fail_fatally(rate.error());
    return *rate;
}

constexpr std::uint64_t COMPRESSIONS_PER_NONCE = POW_ITERATIONS + 1;
constexpr std::uint64_t REFERENCE_ROUNDS_PER_UNIT = 20'000;

// The tiers, widest first.
constexpr std::array<MiningTier, 4> TIERS = {MiningTier::Avx512, MiningTier::Avx2, MiningTier::Neon,
                                             MiningTier::Scalar};

// Which kernels are timed, and which of them each tier mines with.
struct Measured {
    MiningTier widest;
    // By tier: the kernel the self-check gives a miner limited to it; none
    // for a tier that is not measured.
    std::array<const HashingKernel*, TIERS.size()> tier_kernels{};

    [[nodiscard]] bool includes(const HashingKernel& kernel) const {
        return tier_supported(kernel.tier) && kernel.tier <= widest;
    }
    [[nodiscard]] const HashingKernel* kernel_of(MiningTier tier) const {
        for (std::size_t t = 0; t < TIERS.size(); ++t) {
            if (TIERS[t] == tier)
                return tier_kernels[t];
        }
        return nullptr;
    }
};

Measured measured_up_to(MiningTier widest) {
    Measured measured{widest};
    for (std::size_t t = 0; t < TIERS.size(); ++t) {
        const HashingKernel* kernel = choose_kernel(hashing_kernels(), TIERS[t]).kernel;
        if (kernel->tier == TIERS[t] && measured.includes(*kernel))
            measured.tier_kernels[t] = kernel;
    }
    return measured;
}

std::size_t place_of(const HashingKernel& kernel) {
    return static_cast<std::size_t>(&kernel - hashing_kernels().data());
}

struct PathRates {
    // By the kernel's place in the table.
    std::vector<double> kernel_nonces_per_s = std::vector<double>(hashing_kernels().size(), 0.0);
    double reference_compressions_per_s = 0;

    [[nodiscard]] double of(const HashingKernel& kernel) const {
        return kernel_nonces_per_s[place_of(kernel)];
    }
    [[nodiscard]] double of(const HashingKernel* kernel) const { return kernel ? of(*kernel) : 0; }

    // A kernel over the one it was written to outrun; 0 when either is not
    // measured.
    [[nodiscard]] double over_reference(const HashingKernel& kernel) const {
        const HashingKernel* reference = find_kernel(kernel.reference);
        return reference && of(*reference) > 0 ? of(kernel) / of(*reference) : 0;
    }
};

// The tier that does what the reference kernel does: AVX2 on x86-64, NEON on
// ARM.
double like_reference_nonces_per_s(const PathRates& rates, const Measured& measured) {
    const double neon = rates.of(measured.kernel_of(MiningTier::Neon));
    return neon > 0 ? neon : rates.of(measured.kernel_of(MiningTier::Avx2));
}

double avx512_over_avx2(const PathRates& rates, const Measured& measured) {
    const double avx2 = rates.of(measured.kernel_of(MiningTier::Avx2));
    return avx2 > 0 ? rates.of(measured.kernel_of(MiningTier::Avx512)) / avx2 : 0;
}

// Our compressions per second over the reference kernel's, on the same
// instruction set.
double ratio(const PathRates& rates, const Measured& measured) {
    if (rates.reference_compressions_per_s == 0)
        return 0;
    return like_reference_nonces_per_s(rates, measured) * COMPRESSIONS_PER_NONCE /
           rates.reference_compressions_per_s;
}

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

// Every kernel of the measured tiers is timed through the entry the miner's
// batches use.
void add_paths(std::vector<TimedPath>& paths, std::uint64_t threads, PathRates& rates,
               const Hash& input, const Measured& measured) {
    for (const HashingKernel& kernel : hashing_kernels()) {
        if (!measured.includes(kernel))
            continue;
        paths.push_back({threads, &rates.kernel_nonces_per_s[place_of(kernel)], [&input, &kernel] {
                             const std::vector<PowResult> results =
                                 kernel.entry(input, random_nonces(), POW_ITERATIONS, nullptr);
                             asm volatile("" : : "r"(results[0].hash[0]));
                             return std::uint64_t{results.size()};
                         }});
    }
    if (measured.kernel_of(MiningTier::Avx2) || measured.kernel_of(MiningTier::Neon)) {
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
Measurement measure(std::uint64_t threads, double seconds, const Hash& input,
                    const Measured& measured) {
    Measurement measurement;
    std::vector<TimedPath> paths;
    add_paths(paths, 1, measurement.one_thread, input, measured);
    if (threads > 1)
        add_paths(paths, threads, measurement.all_threads, input, measured);
    // Slices of equal length: the mean of their rates is the rate over all.
    const auto slices =
        static_cast<std::uint64_t>(std::max(1.0, std::round(seconds / SLICE_SECONDS)));
    const double slice_seconds = seconds / static_cast<double>(slices);
    for (std::uint64_t slice = 0; slice < slices; ++slice) {
        for (const TimedPath& path : paths)
            *path.rate += taken(items_per_second(path.threads, slice_seconds, path.unit)) /
                          static_cast<double>(slices);
    }
    if (threads == 1)
        measurement.all_threads = measurement.one_thread;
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
    auto counter = std::make_shared<ThreadHashCounts>(threads);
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

// A key per tier, the nonces per second of the kernel it mines with; and per
// tier a key per kernel, with each kernel over the one it was written to
// outrun.
nlohmann::json to_json(const PathRates& rates, const Measured& measured) {
    nlohmann::json json;
    nlohmann::json kernels = nlohmann::json::object();
    for (const MiningTier tier : TIERS) {
        const std::string tier_key(tier_name(tier));
        const HashingKernel* used = measured.kernel_of(tier);
        json[tier_key + "_nonces_per_s"] = rates.of(used);
        nlohmann::json tier_kernels = nlohmann::json::object();
        for (const HashingKernel& kernel : hashing_kernels()) {
            if (kernel.tier != tier)
                continue;
            const std::string name(kernel.name);
            tier_kernels[name + "_nonces_per_s"] = rates.of(kernel);
            if (!kernel.reference.empty())
                tier_kernels[name + "_over_" + std::string(kernel.reference)] =
                    rates.over_reference(kernel);
        }
        if (used)
            tier_kernels["kernel"] = std::string(used->name);
        if (!tier_kernels.empty())
            kernels[tier_key] = tier_kernels;
    }
    json["kernels"] = kernels;
    json["avx512_over_avx2"] = avx512_over_avx2(rates, measured);
    json["reference_compressions_per_s"] = rates.reference_compressions_per_s;
    json["ratio"] = ratio(rates, measured);
    return json;
}

void print_rates(const char* label, const PathRates& rates, const Measured& measured) {
    std::string tiers;
    for (const MiningTier tier : TIERS) {
        if (const HashingKernel* used = measured.kernel_of(tier)) {
            char part[96];
            std::snprintf(part, sizeof part, "%s %8.1f nonces/s (%s)   ",
                          std::string(tier_name(tier)).c_str(), rates.of(*used),
                          std::string(used->name).c_str());
            tiers += part;
        }
    }
    std::printf("%-10s %s", label, tiers.c_str());
    if (const double wider = avx512_over_avx2(rates, measured); wider > 0)
        std::printf("(avx512/avx2 %.2f)   ", wider);
    if (rates.reference_compressions_per_s > 0) {
        std::printf("reference %7.2f M compressions/s   ratio %s/reference per compression %.3f",
                    rates.reference_compressions_per_s / 1e6,
                    measured.kernel_of(MiningTier::Neon) ? "neon" : "avx2", ratio(rates, measured));
    }
    std::printf("\n");
    std::string kernels;
    for (const HashingKernel& kernel : hashing_kernels()) {
        if (!measured.includes(kernel))
            continue;
        char part[128];
        if (const double over = rates.over_reference(kernel); over > 0) {
            std::snprintf(part, sizeof part, "%s%s %.1f (%.3f of %s)", kernels.empty() ? "" : ", ",
                          std::string(kernel.name).c_str(), rates.of(kernel), over,
                          std::string(kernel.reference).c_str());
        } else {
            std::snprintf(part, sizeof part, "%s%s %.1f", kernels.empty() ? "" : ", ",
                          std::string(kernel.name).c_str(), rates.of(kernel));
        }
        kernels += part;
    }
    std::printf("%-10s kernels, nonces/s: %s\n", "", kernels.c_str());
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
                   "Use and measure tiers up to this one: scalar, avx2 or avx512 on x86-64, "
                   "scalar or neon on ARM (default: the miner's own choice)")
        ->check(CLI::IsMember({"scalar", "avx2", "avx512", "neon"}));
    CLI11_PARSE(app, argc, argv);

    if (sodium_init() < 0) {
        std::fputs("varnholt-bench: cannot initialise libsodium\n", stderr);
        return 1;
    }
    for (const HashingKernel* dropped : kernel_choice().disagreeing)
        std::fprintf(stderr, "%s\n", disagreement_line(*dropped).c_str());
    const Hash input = bench_input();
    if (!tier_option.empty()) {
        const auto wanted = std::find_if(
            TIERS.begin(), TIERS.end(),
            [&tier_option](MiningTier tier) { return tier_name(tier) == tier_option; });
        if (!tier_supported(*wanted) || *wanted > mining_kernel().tier ||
            !force_mining_kernel(*choose_kernel(hashing_kernels(), *wanted).kernel)) {
            std::fprintf(stderr, "varnholt-bench: this processor cannot use the %s tier\n",
                         tier_option.c_str());
            return 1;
        }
    }
    const HashingKernel& miners_kernel = mining_kernel();
    const Measured measured = measured_up_to(miners_kernel.tier);
    if (!paths_agree(input)) {
        std::fputs("varnholt-bench: the miner's kernel disagrees with the scalar chain\n", stderr);
        return 1;
    }

    // Let the cores reach their sustained clock before anything is timed.
    (void)taken(items_per_second(threads, 1.0, [] {
        const std::uint8_t sink = reference_general_hasher_chain(REFERENCE_ROUNDS_PER_UNIT);
        asm volatile("" : : "r"(sink));
        return REFERENCE_ROUNDS_PER_UNIT;
    }));
    const double general_hasher_compressions_per_s = taken(items_per_second(1, seconds, [] {
        const std::uint8_t sink = reference_general_hasher_chain(REFERENCE_ROUNDS_PER_UNIT);
        asm volatile("" : : "r"(sink));
        return REFERENCE_ROUNDS_PER_UNIT;
    }));
    const Measurement measurement = measure(threads, seconds, input, measured);
    const PathRates& one = measurement.one_thread;
    const PathRates& all = measurement.all_threads;
    const double scalar_over_general =
        one.of(scalar_kernel()) * COMPRESSIONS_PER_NONCE / general_hasher_compressions_per_s;
    const double scaling = all.of(miners_kernel) / one.of(miners_kernel);
    // Cycles of the time-stamp counter (the processor's base clock) per
    // compression on one core, for the miner's kernel.
    const double cycles_per_compression =
        tsc_per_second() / (one.of(miners_kernel) * COMPRESSIONS_PER_NONCE);
    const double stop_latency = stop_latency_seconds(threads, input);

    if (json) {
        nlohmann::json report = to_json(all, measured);
        report["threads"] = threads;
        report["seconds"] = seconds;
        report["tier"] = std::string(tier_name(miners_kernel.tier));
        report["kernel"] = std::string(miners_kernel.name);
        report["batch_size"] = batch_size();
        report["single_thread"] = to_json(one, measured);
        report["general_hasher_compressions_per_s"] = general_hasher_compressions_per_s;
        report["scalar_over_general_hasher"] = scalar_over_general;
        report["thread_scaling"] = scaling;
        report["tsc_cycles_per_compression"] = cycles_per_compression;
        report["stop_latency_s"] = stop_latency;
        std::cout << report.dump() << "\n";
        return 0;
    }
    std::printf(
        "varnholt-bench: miner tier %s, kernel %s (batch of %zu), %llu threads, %.1f s per "
        "measurement\n",
        std::string(tier_name(miners_kernel.tier)).c_str(), std::string(miners_kernel.name).c_str(),
        batch_size(), static_cast<unsigned long long>(threads), seconds);
    std::printf("check: the miner's batch agrees with the scalar chain at full length\n");
    print_rates("1 thread", one, measured);
    if (threads > 1) {
        const std::string label = std::to_string(threads) + " threads";
        print_rates(label.c_str(), all, measured);
    }
    std::printf(
        "scalar chain over the library's general hasher, per compression: %.2f "
        "(general hasher %.2f M compressions/s)\n",
        scalar_over_general, general_hasher_compressions_per_s / 1e6);
    std::printf("%llu threads over 1 thread: %.2f\n", static_cast<unsigned long long>(threads),
                scaling);
    std::printf("miner's kernel on one core: %.0f %s per compression\n", cycles_per_compression,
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
