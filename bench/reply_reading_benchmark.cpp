// Reading and reducing a large work reply (Reveal transactions with big
// witness items). Reports bytes per second; the reference is the JSON
// library's own parse of the same text into its generic tree, measured in
// the same run.

#include <benchmark/benchmark.h>

#include <string>

#include <nlohmann/json.hpp>

#include "core/types/batch_reader.hpp"
#include "core/types/mining_input.hpp"
#include "core/types/work_response.hpp"

namespace varnholt {
namespace {

std::string zeros32() {
    std::string text = "[";
    for (int i = 0; i < 32; ++i)
        text += i ? ",0" : "0";
    return text + "]";
}

// A reply of `transactions` Reveals whose witness item holds `item_bytes` bytes.
std::string large_reply(std::size_t transactions, std::size_t item_bytes) {
    const std::string z = zeros32();
    std::string item = "[";
    for (std::size_t i = 0; i < item_bytes; ++i) {
        if (i)
            item += ',';
        item += std::to_string(i % 256);
    }
    item += "]";
    const std::string reveal =
        R"({"Reveal":{"inputs":[{"predicate":{"Script":{"bytecode":[1,2,3]}},"value":5,"salt":)" +
        z + R"(}],"witnesses":[{"ScriptInputs":[)" + item +
        R"(]}],"outputs":[{"Standard":{"address":)" + z + R"(,"value":1,"salt":)" + z +
        R"(}}],"salt":)" + z + "}}";
    std::string body = R"({"height":5,"target":")" + std::string(64, 'f') +
                       R"(","batch":{"prev_varnholt":)" + z + R"(,"transactions":[)";
    for (std::size_t t = 0; t < transactions; ++t) {
        if (t)
            body += ',';
        body += reveal;
    }
    body += R"(],"extension":{"nonce":0,"final_hash":)" + z + R"(},"timestamp":1,"target":)" + z +
            R"(,"prev_header_hash":)" + z + "}}";
    return body;
}

void read_and_reduce(benchmark::State& state, const std::string& body) {
    for (auto _ : state) {
        Result<WorkResponse> reply = read_work_response(body);
        if (!reply)
            state.SkipWithError(reply.error().message().c_str());
        Result<Batch> batch = read_batch(std::move(reply->batch));
        if (!batch)
            state.SkipWithError(batch.error().message().c_str());
        benchmark::DoNotOptimize(mining_input(batch_header(*batch)));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
    state.counters["reply_MB"] = static_cast<double>(body.size()) / 1e6;
}

void library_parse(benchmark::State& state, const std::string& body) {
    for (auto _ : state)
        benchmark::DoNotOptimize(nlohmann::json::parse(body));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

// 16 MB: 2,000 Reveals with 2 KiB witness items; and 2,000 with 128 KiB items
// would be ~1 GB of text, so the largest case keeps the item size at 128 KiB
// with fewer transactions.
const std::string SIXTEEN_MB = large_reply(2000, 2048);
const std::string LARGE_ITEMS = large_reply(40, 131072);

BENCHMARK_CAPTURE(read_and_reduce, reply_16MB, SIXTEEN_MB)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(library_parse, reference_16MB, SIXTEEN_MB)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(read_and_reduce, items_128KiB, LARGE_ITEMS)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(library_parse, reference_items_128KiB, LARGE_ITEMS)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace varnholt

BENCHMARK_MAIN();
