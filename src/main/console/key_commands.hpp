#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "main/app/mining_pause.hpp"
#include "main/log/log_sink.hpp"
#include "main/status/miner_stats.hpp"
#include "main/status/status_snapshot.hpp"

namespace varnholt {

// "keys: h thread rates, s summary, p pause, r resume, ? these keys"
extern const std::string_view KEYS_LINE;

// "threads: tier=avx2 kernel=sixteen_lane_asm threads=2 hashrate 10s=123 H/s",
// then "thread 0: 61 H/s" for each mining thread.
[[nodiscard]] std::vector<std::string> thread_rate_lines(const StatusSnapshot& status);

// What each key the operator types does; any other key does nothing.
class KeyCommands {
  public:
    KeyCommands(const MinerStats& stats, MiningPause& pause, LogSink& log);
    void handle(char key) const;

  private:
    const MinerStats& stats_;
    MiningPause& pause_;
    LogSink& log_;
};

}  // namespace varnholt
