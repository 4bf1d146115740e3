#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace varnholt {

// The miner's orderly stop, asked for once and seen by every thread: a flag,
// sleeps that end the moment it is set, and hooks that run when it is (to
// stop the job in hand, to cut off requests that would only delay the end).
class StopRequest {
  public:
    using Hook = std::function<void()>;

    // Sets the flag, wakes every sleeper and runs every hook; true the first
    // time, false on every later call, which does nothing.
    bool request();
    [[nodiscard]] bool requested() const { return requested_.load(); }
    // The flag itself, for code that may only look at it (the hashing
    // kernels, which know nothing of the process); it lives as long as this.
    [[nodiscard]] const std::atomic<bool>& flag() const { return requested_; }

    // Sleeps for `duration`, or until `time`; false when the stop came first.
    // A duration too long for the clock sleeps until the stop.
    bool sleep_for(std::chrono::steady_clock::duration duration) const;
    bool sleep_until(std::chrono::steady_clock::time_point time) const;

    // Runs `hook` when the stop is requested, or at once when it already was;
    // hooks run newest first, so that a job's own hook (it ends the job)
    // comes before those of the process (they cut off requests). The number
    // removes it again.
    std::uint64_t add_hook(Hook hook);
    void remove_hook(std::uint64_t id);

  private:
    std::atomic<bool> requested_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::map<std::uint64_t, Hook> hooks_;
    std::uint64_t next_hook_ = 0;
};

}  // namespace varnholt
