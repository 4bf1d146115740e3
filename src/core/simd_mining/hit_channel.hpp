#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace varnholt {

// The hand-off from the mining workers to the thread that deals with the
// pool: an unbounded multi-producer, single-consumer queue that reports
// itself closed once every sender that signed on has signed off. A worker holds the lock
// only for one append, so it never waits on its reader, let alone on the
// network; the hits of one job are bounded by the job's own mining.
template <class T>
class HitChannel {
  public:
    // A new sender; its messages may follow at once.
    void open_sender() {
        std::lock_guard lock(mutex_);
        ++open_senders_;
    }

    void send(T message) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(message));
        }
        ready_.notify_one();
    }

    // A sender that will send nothing more.
    void close_sender() {
        {
            std::lock_guard lock(mutex_);
            --open_senders_;
        }
        ready_.notify_one();
    }

    // Waits for the next message; empty once the queue is drained and closed.
    std::optional<T> receive() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !queue_.empty() || open_senders_ == 0; });
        if (queue_.empty())
            return std::nullopt;
        T message = std::move(queue_.front());
        queue_.pop_front();
        return message;
    }

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<T> queue_;
    std::size_t open_senders_ = 0;
};

}  // namespace varnholt
