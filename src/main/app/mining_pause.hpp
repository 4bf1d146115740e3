#pragma once

#include <memory>
#include <mutex>
#include <string_view>

#include "core/threads/pause_gate.hpp"
#include "main/log/log_sink.hpp"
#include "main/status/miner_stats.hpp"

namespace varnholt {

// The operator's pause of mining, from a key or a signal: the mining
// threads' gate, the paused figure of the views, and a line at each change,
// changed together so that two sources at once cannot leave them apart.
class MiningPause {
  public:
    MiningPause(std::shared_ptr<PauseGate> gate, MinerStats& stats, LogSink& log);

    // "mining: paused (<cause>)"; nothing when mining already is paused.
    void pause(std::string_view cause);
    // "mining: resumed"; nothing when mining is not paused.
    void resume();
    // Pauses with `cause`, or resumes.
    void toggle(std::string_view cause);

  private:
    void change_locked(bool paused, std::string_view cause);

    const std::shared_ptr<PauseGate> gate_;
    MinerStats& stats_;
    LogSink& log_;
    std::mutex mutex_;
};

}  // namespace varnholt
