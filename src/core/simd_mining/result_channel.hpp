#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace varnholt {

// An unbounded multi-producer, single-consumer queue that reports itself
// closed once every sender has signed off. The only synchronised hand-over
// of data between the mining workers and their coordinator.
template <class T>
class ResultChannel {
  public:
    explicit ResultChannel(std::size_t senders) : open_senders_(senders) {}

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
    std::size_t open_senders_;
};

}  // namespace varnholt
