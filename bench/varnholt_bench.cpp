// What this machine can mine: nonces per second of each hashing path on one
// thread and on all threads, against the official BLAKE3 library's own
// eight-way kernel measured in the same run.
#include <sodium.h>
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <iostream>
#include <string>

#include "core/simd_mining/cpu_features.hpp"
#include "core/simd_mining/eight_lane_chain.hpp"
#include "core/simd_mining/mine_batch.hpp"
#include "core/simd_mining/scalar_chain.hpp"
#include "main/processor_count.hpp"
#include "reference_chains.h"
#include "throughput.hpp"

namespace varnholt {
namespace {

constexpr std::uint64_t COMPRESSIONS_PER_NONCE = POW_ITERATIONS + 1;
constexpr std::uint64_t REFERENCE_ROUNDS_PER_UNIT = 20'000;

struct PathRates {
    double scalar_nonces_per_s = 0;
    double eight_lane_nonces_per_s = 0;
    double reference_compressions_per_s = 0;

    // Our eight-lane compressions per second over the reference kernel's.
    [[nodiscard]] double ratio() const {
        if (reference_compressions_per_s == 0)
            return 0;
        return eight_lane_nonces_per_s * COMPRESSIONS_PER_NONCE / reference_compressions_per_s;
    }
};

Hash bench_input() {
    Hash input;
    randombytes_buf(input.data(), input.size());
    return input;
}

std::array<std::uint64_t, EIGHT_LANES> random_nonces() {
    std::array<std::uint64_t, EIGHT_LANES> nonces;
    randombytes_buf(nonces.data(), sizeof nonces);
    return nonces;
}

// The eight-lane path must agree with the scalar chain before it is timed.
bool paths_agree(const Hash& input) {
    if (!eight_lane_available())
        return true;
    const auto nonces = random_nonces();
    const auto lanes = mine_eight_lanes(input, nonces);
    for (std::size_t k = 0; k < EIGHT_LANES; ++k) {
        if (lanes[k].hash != pow_hash(input, nonces[k]))
            return false;
    }
    return true;
}

PathRates measure(std::uint64_t threads, double seconds, const Hash& input) {
    PathRates rates;
    rates.scalar_nonces_per_s = bench::items_per_second(threads, seconds, [&] {
        const auto nonces = random_nonces();
        std::uint8_t sink = 0;
        for (std::size_t k = 0; k < SCALAR_BATCH_SIZE; ++k)
            sink ^= pow_hash(input, nonces[k])[0];
        asm volatile("" : : "r"(sink));
        return std::uint64_t{SCALAR_BATCH_SIZE};
    });
    if (eight_lane_available()) {
        rates.eight_lane_nonces_per_s = bench::items_per_second(threads, seconds, [&] {
            const auto lanes = mine_eight_lanes(input, random_nonces());
            asm volatile("" : : "r"(lanes[0].hash[0]));
            return std::uint64_t{EIGHT_LANES};
        });
        rates.reference_compressions_per_s = bench::items_per_second(threads, seconds, [] {
            const std::uint8_t sink = reference_avx2_chain(REFERENCE_ROUNDS_PER_UNIT);
            asm volatile("" : : "r"(sink));
            return REFERENCE_ROUNDS_PER_UNIT * EIGHT_LANES;
        });
    }
    return rates;
}

nlohmann::json to_json(const PathRates& rates) {
    return {{"scalar_nonces_per_s", rates.scalar_nonces_per_s},
            {"eight_lane_nonces_per_s", rates.eight_lane_nonces_per_s},
            {"reference_compressions_per_s", rates.reference_compressions_per_s},
            {"ratio", rates.ratio()}};
}

void print_rates(const char* label, const PathRates& rates) {
    std::printf(
        "%-10s scalar %8.1f nonces/s   eight-lane %8.1f nonces/s   reference %7.2f M "
        "compressions/s   ratio ours/reference per compression %.3f\n",
        label, rates.scalar_nonces_per_s, rates.eight_lane_nonces_per_s,
        rates.reference_compressions_per_s / 1e6, rates.ratio());
}

int run(int argc, char** argv) {
    CLI::App app{"Measures the hash rate of each mining path on this machine", "varnholt-bench"};
    double seconds = 3.0;
    std::uint64_t threads = available_processors().value_or(1);
    bool json = false;
    app.add_option("--seconds", seconds, "Seconds per measurement")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    app.add_option("--threads", threads, "Threads for the all-threads measurement")
        ->check(CLI::Range(std::uint64_t{1}, std::uint64_t{4096}))
        ->capture_default_str();
    app.add_flag("--json", json, "Print one JSON object instead of text");
    CLI11_PARSE(app, argc, argv);

    if (sodium_init() < 0) {
        std::fputs("varnholt-bench: cannot initialise libsodium\n", stderr);
        return 1;
    }
    const Hash input = bench_input();
    const char* tier = eight_lane_available() ? "eight_lane" : "scalar";
    if (!paths_agree(input)) {
        std::fputs("varnholt-bench: the eight-lane path disagrees with the scalar chain\n", stderr);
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
    const PathRates one = measure(1, seconds, input);
    const PathRates all = threads > 1 ? measure(threads, seconds, input) : one;
    const double scalar_over_general =
        one.scalar_nonces_per_s * COMPRESSIONS_PER_NONCE / general_hasher_compressions_per_s;
    const double scaling = one.eight_lane_nonces_per_s > 0
                               ? all.eight_lane_nonces_per_s / one.eight_lane_nonces_per_s
                               : all.scalar_nonces_per_s / one.scalar_nonces_per_s;

    if (json) {
        nlohmann::json report = to_json(all);
        report["threads"] = threads;
        report["seconds"] = seconds;
        report["tier"] = tier;
        report["batch_size"] = batch_size();
        report["single_thread"] = to_json(one);
        report["general_hasher_compressions_per_s"] = general_hasher_compressions_per_s;
        report["scalar_over_general_hasher"] = scalar_over_general;
        report["thread_scaling"] = scaling;
        std::cout << report.dump() << "\n";
        return 0;
    }
    std::printf(
        "varnholt-bench: miner tier %s (batch of %zu), %llu threads, %.1f s per measurement\n",
        tier, batch_size(), static_cast<unsigned long long>(threads), seconds);
    std::printf("check: eight-lane and scalar paths agree on %zu random nonces\n",
                eight_lane_available() ? EIGHT_LANES : std::size_t{0});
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
    return 0;
}

}  // namespace
}  // namespace varnholt

int main(int argc, char** argv) {
    return varnholt::run(argc, argv);
}
