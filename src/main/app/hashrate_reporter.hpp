#pragma once

// The operator's view of the hash rate: the line every ten seconds, the
// summary line every minute, and the heartbeat that carries the same figure
// to the pool.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "main/log/log_sink.hpp"
#include "main/pool_client/heartbeat.hpp"
#include "main/status/hashrate.hpp"
#include "main/status/miner_stats.hpp"

namespace varnholt {

inline constexpr std::chrono::seconds HASHRATE_PERIOD{10};
// Reports between two summary lines.
inline constexpr std::uint64_t REPORTS_PER_SUMMARY = 6;

// The reporter's measuring windows, which run from one reading of the
// counter to the next: the time that printing a report and sending its
// heartbeat takes counts in the next window together with the nonces begun
// meanwhile, so a slow heartbeat cannot inflate the next figure.
class HashrateWindow {
  public:
    using Clock = std::chrono::steady_clock;

    HashrateWindow(std::uint64_t count, Clock::time_point now) : count_(count), opened_(now) {}

    // The rate over the window that this reading closes; the same reading
    // opens the next window.
    [[nodiscard]] std::uint64_t close(std::uint64_t count, Clock::time_point now);

  private:
    std::uint64_t count_;
    Clock::time_point opened_;
};

// "hashrate: {} H/s worker={}"
[[nodiscard]] std::string hashrate_line(std::uint64_t rate, std::string_view worker);

struct HashrateReporter {
    std::string worker;
    std::shared_ptr<const ThreadHashCounts> hash_counts;
    std::optional<HeartbeatTarget> heartbeat;
};

// One report: prints the line and sends the heartbeat (its outcome ignored).
void report_hashrate(const HashrateReporter& reporter, std::uint64_t rate, LogSink& log);

// Reports every HASHRATE_PERIOD, on a fixed beat, until `stop` is
// asked for, hands each reading to `stats` with the rate of each thread over
// the same window, and prints the summary line every REPORTS_PER_SUMMARY
// reports. Meant for its own thread.
void run_hashrate_reporter(const HashrateReporter& reporter, MinerStats& stats, LogSink& log,
                           const std::stop_token& stop);

}  // namespace varnholt
