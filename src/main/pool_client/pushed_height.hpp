#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>

namespace varnholt {

// The height the long-poll heard pushed last, which a job's tip watcher
// waits on: a push wakes it the moment it is stored.
class PushedHeight {
  public:
    void store(std::uint64_t height) {
        {
            std::lock_guard lock(mutex_);
            height_.store(height);
        }
        changed_.notify_all();
    }
    [[nodiscard]] std::uint64_t load() const { return height_.load(); }

    // Waits until a height above `floor` is pushed, `until` comes or `stop`
    // is asked for; the height when it is above `floor`, else nothing.
    [[nodiscard]] std::optional<std::uint64_t> wait_above(
        std::uint64_t floor, std::chrono::steady_clock::time_point until,
        const std::stop_token& stop) const {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_until(lock, stop, until, [&] { return height_.load() > floor; }))
            return std::nullopt;
        return height_.load();
    }

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable_any changed_;
    std::atomic<std::uint64_t> height_{0};
};

}  // namespace varnholt
