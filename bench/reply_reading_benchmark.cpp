// Reading and reducing a large work reply as a job does: the reply read as
// it streams past, each transaction condensed to its id and its text for the
// submissions, and the mining input computed. Reports bytes per second, the
// speed against the JSON library's own parse of the same text into its
// generic tree (the reference, measured in the same run), and the peak
// memory that one reading adds, against the reply's size.

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <chrono>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "core/types/condensed_batch.hpp"
#include "core/types/mining_input.hpp"
#include "core/types/work_response.hpp"
#include "support/large_replies.hpp"

namespace varnholt {
namespace {

// A reply at height 5 that every hash meets, around `batch`.
std::string reply_with(const std::string& batch) {
    return R"({"height":5,"target":")" + std::string(64, 'f') + R"(","batch":)" + batch + "}";
}

// What the kernel counts as this process's memory, in bytes: the resident
// set now, or its peak since the last reset.
std::size_t status_bytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field + ":"))
            return std::stoull(line.substr(field.size() + 1)) * 1024;
    }
    return 0;
}

// Resets the peak to the resident set now (Linux 4.0 and later).
void reset_peak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

bool read_once(const std::string& body, Hash& input) {
    StringSource source(body, 64 * 1024);
    CondensedBatch batch;
    CondenseTransactions condense(batch);
    Result<WorkResponse> reply = read_work_response(source, condense);
    if (!reply || reply->batch_error)
        return false;
    batch.fields = std::move(reply->batch);
    input = mining_input(batch_header(batch));
    return true;
}

void read_and_reduce(benchmark::State& state, const std::string& body) {
    using Clock = std::chrono::steady_clock;
    // The reference: the fastest of three parses into the library's tree.
    double reference_seconds = 1e9;
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(nlohmann::json::parse(body));
        reference_seconds = std::min(reference_seconds,
                                     std::chrono::duration<double>(Clock::now() - start).count());
    }
    // The memory one reading adds, blocks of 64 KiB arriving as from the network.
    Hash input{};
    // Freed memory goes back first, so that the reading cannot hide in it.
    malloc_trim(0);
    const std::size_t before = status_bytes("VmRSS");
    reset_peak();
    if (!read_once(body, input)) {
        state.SkipWithError("the reply does not read");
        return;
    }
    const std::size_t peak = status_bytes("VmHWM");
    double fastest = 1e9;
    for (auto _ : state) {
        const auto start = Clock::now();
        read_once(body, input);
        benchmark::DoNotOptimize(input);
        fastest = std::min(fastest, std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
    state.counters["reply_MB"] = static_cast<double>(body.size()) / 1e6;
    state.counters["peak_added_MB"] = static_cast<double>(peak > before ? peak - before : 0) / 1e6;
    state.counters["speed_vs_tree_parse"] = reference_seconds / fastest;
}

void library_parse(benchmark::State& state, const std::string& body) {
    for (auto _ : state)
        benchmark::DoNotOptimize(nlohmann::json::parse(body));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

// 16 MB: 2,000 Reveals with 2 KiB witness items; and 2,000 with 128 KiB items
// would be ~1 GB of text, so the largest case keeps the item size at 128 KiB
// with fewer transactions.
const std::string SIXTEEN_MB = reply_with(test::reveal_batch(2000, 2048));
const std::string LARGE_ITEMS = reply_with(test::reveal_batch(40, 131072));
const std::string COMMITS_40MB = test::commit_reply(40'000'000);

BENCHMARK_CAPTURE(read_and_reduce, reply_16MB, SIXTEEN_MB)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(library_parse, reference_16MB, SIXTEEN_MB)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(read_and_reduce, items_128KiB, LARGE_ITEMS)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(library_parse, reference_items_128KiB, LARGE_ITEMS)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(read_and_reduce, commits_40MB, COMMITS_40MB)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace varnholt

BENCHMARK_MAIN();
