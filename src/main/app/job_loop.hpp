#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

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

// Fetches work, mines it, hands every share and block to the pool, forever.
[[noreturn]] void run_job_loop(const RunConfig& config, const PoolClients& clients,
                               const std::shared_ptr<std::atomic<std::uint64_t>>& hash_counter,
                               LogSink& log);

}  // namespace varnholt
