#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "main/app/developer_fee.hpp"
#include "main/app/run_config.hpp"
#include "main/log/log_sink.hpp"
#include "main/pool_client/http_client.hpp"

namespace varnholt {

// The clients that start-up must be able to make; the run cannot go on without them.
struct PoolClients {
    HttpClient work;
    HttpClient share;
    HttpClient block;
};

// What the job loop shares with the background threads.
struct SharedCounters {
    std::shared_ptr<std::atomic<std::uint64_t>> hash_counter;
    std::shared_ptr<std::atomic<std::uint64_t>> pushed_height;
};

// Fetches work for the address the developer fee chooses, mines it until the
// tip moves or a block is found, hands every share and block to the pool,
// forever.
[[noreturn]] void run_job_loop(const RunConfig& config, const PoolClients& clients,
                               const SharedCounters& shared, DeveloperFee& developer_fee,
                               LogSink& log);

}  // namespace varnholt
