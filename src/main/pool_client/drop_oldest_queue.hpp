#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace varnholt {

// A bounded multi-consumer queue that never makes its producer wait: when it
// is full, the oldest item gives way to the new one. For work whose newest
// items are worth the most, such as shares, of which the oldest are the
// likeliest to be stale. Items may also belong to groups that arrive one
// after another (the shares of one job, which keep its submission text
// alive): at most `max_groups` groups wait at once, and an item of one more
// makes the oldest group's waiting items give way.
template <class T>
class DropOldestQueue {
  public:
    // The group of an item; items of one group are pushed together.
    using GroupOf = std::function<const void*(const T&)>;

    explicit DropOldestQueue(std::size_t capacity, std::size_t max_groups = 0,
                             GroupOf group_of = {})
        : capacity_(capacity == 0 ? 1 : capacity),
          max_groups_(group_of ? std::max<std::size_t>(max_groups, 1) : 0),
          group_of_(std::move(group_of)) {}

    // Adds `item`; the number of items dropped for it: those that made room,
    // or the item itself once the queue is finishing or closed, when nothing
    // is added.
    std::size_t push(T item) {
        std::size_t dropped = 0;
        {
            std::lock_guard lock(mutex_);
            if (closed_ || finishing_)
                return 1;
            if (group_of_ && !items_.empty() && group_of_(items_.back()) != group_of_(item) &&
                waiting_groups_locked() == max_groups_) {
                const void* oldest = group_of_(items_.front());
                while (!items_.empty() && group_of_(items_.front()) == oldest) {
                    items_.pop_front();
                    ++dropped;
                }
            }
            if (items_.size() == capacity_) {
                items_.pop_front();
                ++dropped;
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
    // Groups arrive one after another, so the waiting items of each lie
    // together: the groups are the runs of equal groups.
    [[nodiscard]] std::size_t waiting_groups_locked() const {
        std::size_t groups = 0;
        const void* previous = nullptr;
        for (const T& item : items_) {
            const void* group = group_of_(item);
            if (groups == 0 || group != previous)
                ++groups;
            previous = group;
        }
        return groups;
    }

    const std::size_t capacity_;
    const std::size_t max_groups_;
    const GroupOf group_of_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<T> items_;
    bool finishing_ = false;
    bool closed_ = false;
};

}  // namespace varnholt
