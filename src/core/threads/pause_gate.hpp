#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace varnholt {

// Whether the mining threads may hash. A paused worker waits here between
// batches, its job kept, until the gate opens again or its stop comes; the
// time spent closed is kept, so that the job time can leave it out. The
// open check is one relaxed load: the mining threads ask it every batch.
class PauseGate {
  public:
    using Clock = std::chrono::steady_clock;

    // Closes (true) or opens the gate; false when it already was so.
    bool set_paused(bool paused, Clock::time_point now = Clock::now()) {
        {
            std::lock_guard lock(mutex_);
            if (paused == paused_.load(std::memory_order_relaxed))
                return false;
            if (paused)
                closed_at_ = now;
            else
                closed_before_ += now - closed_at_;
            paused_.store(paused, std::memory_order_relaxed);
        }
        opened_.notify_all();
        return true;
    }

    [[nodiscard]] bool paused() const { return paused_.load(std::memory_order_relaxed); }

    // The time the gate has been closed since it was made, up to `now`.
    [[nodiscard]] Clock::duration paused_time(Clock::time_point now = Clock::now()) const {
        std::lock_guard lock(mutex_);
        return closed_before_ +
               (paused_.load(std::memory_order_relaxed) ? now - closed_at_ : Clock::duration{});
    }

    // Returns at once while the gate is open; otherwise once it opens or
    // `stop` is asked for.
    void wait_while_paused(const std::stop_token& stop) const {
        if (!paused())
            return;
        std::unique_lock lock(mutex_);
        (void)opened_.wait(lock, stop, [this] { return !paused_.load(std::memory_order_relaxed); });
    }

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable_any opened_;
    std::atomic<bool> paused_{false};
    Clock::time_point closed_at_{};
    Clock::duration closed_before_{};
};

}  // namespace varnholt
