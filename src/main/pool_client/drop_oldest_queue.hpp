#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace varnholt {

// A bounded multi-consumer queue that never makes its producer wait: when it
// is full, the oldest item gives way to the new one. For work whose newest
// items are worth the most, such as shares, of which the oldest are the
// likeliest to be stale.
template <class T>
class DropOldestQueue {
  public:
    explicit DropOldestQueue(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

    // Adds `item`; true when the oldest item was dropped to make room.
    // Nothing is added once the queue is finishing or closed.
    bool push(T item) {
        bool dropped = false;
        {
            std::lock_guard lock(mutex_);
            if (closed_ || finishing_)
                return false;
            if (items_.size() == capacity_) {
                items_.pop_front();
                dropped = true;
            }
            items_.push_back(std::move(item));
        }
        ready_.notify_one();
        return dropped;
    }

    // Waits for the oldest item; nothing once the queue is closed, or once it
    // is finishing and empty.
    std::optional<T> pop() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !items_.empty() || closed_ || finishing_; });
        if (closed_ || items_.empty())
            return std::nullopt;
        T item = std::move(items_.front());
        items_.pop_front();
        return item;
    }

    // Takes nothing more; the items queued can still be taken.
    void finish() {
        {
            std::lock_guard lock(mutex_);
            finishing_ = true;
        }
        ready_.notify_all();
    }

    // Wakes every waiting consumer; the items still queued are dropped and
    // their number returned.
    std::size_t close() {
        std::size_t left = 0;
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
            left = items_.size();
            items_.clear();
        }
        ready_.notify_all();
        return left;
    }

    [[nodiscard]] std::size_t size() const {
        std::lock_guard lock(mutex_);
        return items_.size();
    }

  private:
    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<T> items_;
    bool finishing_ = false;
    bool closed_ = false;
};

}  // namespace varnholt
