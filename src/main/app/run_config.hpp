#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/time/saturating_time.hpp"
#include "core/types/address.hpp"
#include "core/types/result.hpp"
#include "main/args.hpp"

namespace varnholt {

// The most mining threads a run may have: far beyond any processor count
// that gains from more, and few enough that their stacks and names fit.
inline constexpr std::uint64_t MAX_MINING_THREADS = 4096;

// What a run needs, fixed at start-up and copied into the threads that use it.
struct RunConfig {
    std::string pool_base_url;
    Address address;
    std::string address_text;
    std::string worker;
    // Never 0: "--threads 0" becomes the processors the process may use here,
    // and nowhere else.
    std::uint64_t thread_count = 1;
    // The processors the process may run on, when that can be told.
    std::optional<std::uint64_t> processors;
    // Whole seconds, at least 1; kept as given so that log lines show the
    // value itself, while sleeps clamp it to what the clock can hold.
    std::uint64_t poll_interval_secs = 1;
    std::optional<ApiAddress> api_listen;  // the status API's address; off when empty

    [[nodiscard]] std::chrono::steady_clock::duration poll_interval() const {
        return seconds_as_duration(poll_interval_secs);
    }
};

// The pool a build mines with: the one host that --pool-url may name, and
// the port every request goes to; port 0, in a test build alone, is the
// port that --pool-url names.
struct OfficialPool {
    std::string_view host;
    std::uint16_t port = 0;
};

// The start-up checks in their order: pool-locked build, allowed pool host,
// address present and valid, a thread count of at most MAX_MINING_THREADS,
// and last, for a pool of port 0, a port in --pool-url. "--threads 0" takes
// the count from `available_processors` (1 when it cannot tell).
[[nodiscard]] Result<RunConfig> make_run_config(
    const Args& args, OfficialPool pool,
    const std::function<std::optional<std::uint64_t>()>& available_processors);

// The mining threads for a --threads value: itself, or for 0 the processors
// (1 when unknown) up to MAX_MINING_THREADS.
[[nodiscard]] std::uint64_t mining_thread_count(std::uint64_t threads_option,
                                                std::optional<std::uint64_t> processors);

// "varnholt-cpu-miner worker=… POOL url=… address=… threads=… client=cpu"
[[nodiscard]] std::string banner(const RunConfig& config);

// A line for a --pool-url that names a scheme, port or path, none of which
// any request uses; nothing when it names only the host. `pool_port` is the
// build's (OfficialPool).
[[nodiscard]] std::optional<std::string> unused_pool_url_line(const RunConfig& config,
                                                              std::string_view pool_url,
                                                              std::uint16_t pool_port);

// A line for a thread count above the processors, whose threads beyond them
// only take turns; nothing otherwise.
[[nodiscard]] std::optional<std::string> surplus_threads_line(const RunConfig& config);

// A start-up failure as printed to standard error: "Error: " and the message,
// then the causes beneath "Caused by:".
[[nodiscard]] std::string startup_error_text(const Error& error);

}  // namespace varnholt
