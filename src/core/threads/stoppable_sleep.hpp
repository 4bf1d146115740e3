#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

#include "core/time/saturating_time.hpp"

namespace varnholt {

// Sleeps until `time`, or until `stop` is asked for; false when the stop
// came first (or had come before).
inline bool sleep_until(const std::stop_token& stop, std::chrono::steady_clock::time_point time) {
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    (void)woken.wait_until(lock, stop, time, [] { return false; });
    return !stop.stop_requested();
}

// As sleep_until; a duration too long for the clock sleeps until the stop.
inline bool sleep_for(const std::stop_token& stop, std::chrono::steady_clock::duration duration) {
    // Not now() + duration: that sum is unchecked.
    return sleep_until(stop, deadline_after(std::chrono::steady_clock::now(), duration));
}

}  // namespace varnholt
