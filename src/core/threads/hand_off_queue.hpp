#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace varnholt {

// What a full queue does with one more item.
enum class WhenFull {
    // The new item is refused: the items waiting keep their order (the log's
    // lines).
    RefuseNewest,
    // The oldest items give way to it: the newest are worth the most (shares,
    // of which the oldest are the likeliest to be stale).
    DropOldest,
};

// How much a HandOffQueue holds: items, their summed weight (the log's
// bytes), and the groups of items that may wait at once; each unbounded
// unless set.
struct QueueBounds {
    static constexpr std::size_t UNBOUNDED = std::numeric_limits<std::size_t>::max();

    std::size_t items = UNBOUNDED;
    std::size_t weight = UNBOUNDED;
    // Groups that arrive one after another (the shares of one job, which keep
    // its submission text alive): an item of one group more makes the oldest
    // group's waiting items give way. Only with a GroupOf.
    std::size_t groups = UNBOUNDED;
    WhenFull when_full = WhenFull::RefuseNewest;
};

// The miner's one queue between threads: any number of producers, any
// number of takers. A producer holds the lock for one append and never
// waits, so that a mining thread never waits on its reader, let alone on
// the network; when the queue is full it refuses or gives way by its
// bounds. Takers wait for an item, the queue's close or their own stop,
// whichever comes first. A closed queue takes nothing more and hands out
// what it holds, then nothing.
template <class T>
class HandOffQueue {
  public:
    using WeightOf = std::function<std::size_t(const T&)>;
    using GroupOf = std::function<const void*(const T&)>;
    // Shown each item dropped, before it goes; under the queue's lock, so
    // it must not wait.
    using Dropped = std::function<void(const T&)>;

    explicit HandOffQueue(QueueBounds bounds = {}, WeightOf weight_of = {}, GroupOf group_of = {})
        : bounds_(bounds), weight_of_(std::move(weight_of)), group_of_(std::move(group_of)) {
        if (bounds_.items == 0)
            bounds_.items = 1;
        if (bounds_.groups == 0)
            bounds_.groups = 1;
    }

    // Adds `item`; the number of items dropped for it: the oldest that made
    // room, or 1 for the item itself when it was refused (the queue full, or
    // closed), when nothing is added. Each is shown to `dropped_item`.
    std::size_t push(T item, const Dropped& dropped_item = {}) {
        std::size_t dropped = 0;
        {
            std::lock_guard lock(mutex_);
            const std::size_t weight = weight_of_ ? weight_of_(item) : 0;
            const bool refused =
                closed_ || (bounds_.when_full == WhenFull::RefuseNewest &&
                            (items_.size() >= bounds_.items || weight > bounds_.weight - weight_));
            if (refused) {
                if (dropped_item)
                    dropped_item(item);
                return 1;
            }
            if (bounds_.when_full == WhenFull::DropOldest)
                dropped += make_room_locked(item, weight, dropped_item);
            weight_ += weight;
            items_.push_back(std::move(item));
        }
        ready_.notify_one();
        return dropped;
    }

    // Waits for the oldest item; nothing once the queue is closed and
    // drained, or once `stop` is asked for.
    std::optional<T> pop(std::stop_token stop = {}) {
        std::unique_lock lock(mutex_);
        if (!ready_.wait(lock, stop, [this] { return !items_.empty() || closed_; }) ||
            items_.empty())
            return std::nullopt;
        return take_front_locked();
    }

    // Waits as pop() does and takes every item queued at once, in order;
    // empty when pop() would give nothing.
    std::deque<T> pop_all(std::stop_token stop = {}) {
        std::deque<T> all;
        std::unique_lock lock(mutex_);
        if (!ready_.wait(lock, stop, [this] { return !items_.empty() || closed_; }))
            return all;
        all.swap(items_);
        weight_ = 0;
        return all;
    }

    // Takes nothing more; the items queued can still be taken.
    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        ready_.notify_all();
    }

    // Closes the queue and drops every item still in it, each shown to
    // `dropped_item`; their number.
    std::size_t discard(const Dropped& dropped_item = {}) {
        std::size_t left = 0;
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
            left = items_.size();
            if (dropped_item) {
                for (const T& item : items_)
                    dropped_item(item);
            }
            items_.clear();
            weight_ = 0;
        }
        ready_.notify_all();
        return left;
    }

    [[nodiscard]] std::size_t size() const {
        std::lock_guard lock(mutex_);
        return items_.size();
    }

    [[nodiscard]] bool empty() const { return size() == 0; }

  private:
    T take_front_locked() {
        T item = std::move(items_.front());
        items_.pop_front();
        if (weight_of_)
            weight_ -= weight_of_(item);
        return item;
    }

    // Drops the oldest items until `item` fits every bound; how many.
    std::size_t make_room_locked(const T& item, std::size_t weight, const Dropped& dropped_item) {
        std::size_t dropped = 0;
        const auto drop_front = [&] {
            const T gone = take_front_locked();
            if (dropped_item)
                dropped_item(gone);
            ++dropped;
        };
        if (group_of_ && !items_.empty() && group_of_(items_.back()) != group_of_(item) &&
            waiting_groups_locked() >= bounds_.groups) {
            const void* oldest = group_of_(items_.front());
            while (!items_.empty() && group_of_(items_.front()) == oldest)
                drop_front();
        }
        while (!items_.empty() &&
               (items_.size() >= bounds_.items || weight > bounds_.weight - weight_))
            drop_front();
        return dropped;
    }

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

    QueueBounds bounds_;
    const WeightOf weight_of_;
    const GroupOf group_of_;
    mutable std::mutex mutex_;
    std::condition_variable_any ready_;
    std::deque<T> items_;
    std::size_t weight_ = 0;
    bool closed_ = false;
};

}  // namespace varnholt
