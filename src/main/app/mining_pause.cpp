#include "main/app/mining_pause.hpp"

#include <string>

namespace varnholt {

MiningPause::MiningPause(std::shared_ptr<PauseGate> gate, MinerStats& stats, LogSink& log)
    : gate_(std::move(gate)), stats_(stats), log_(log) {}

void MiningPause::pause(std::string_view cause) {
    std::lock_guard lock(mutex_);
    change_locked(true, cause);
}

void MiningPause::resume() {
    std::lock_guard lock(mutex_);
    change_locked(false, {});
}

void MiningPause::toggle(std::string_view cause) {
    std::lock_guard lock(mutex_);
    change_locked(!gate_->paused(), cause);
}

void MiningPause::change_locked(bool paused, std::string_view cause) {
    const auto now = PauseGate::Clock::now();
    if (!gate_->set_paused(paused, now))
        return;
    stats_.set_paused(paused, now);
    log_.progress(paused ? "mining: paused (" + std::string(cause) + ")" : "mining: resumed");
}

}  // namespace varnholt
