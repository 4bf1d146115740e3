#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <vector>

namespace varnholt {

// The nonces each mining thread has begun, one count a thread for the whole
// run (thread i of every job adds to count i). Each count has a cache line
// of its own: a count that shared its line with a sibling's would bounce the
// line between their cores on every batch. The run's count is the threads'
// sum, taken from one look at them, so that it and the threads' counts
// always agree.
class ThreadHashCounts {
  public:
    explicit ThreadHashCounts(std::size_t threads) : counts_(threads) {}

    [[nodiscard]] std::size_t threads() const { return counts_.size(); }

    // Thread `thread`'s count, which the thread adds to (relaxed: no other
    // memory is published with it).
    [[nodiscard]] std::atomic<std::uint64_t>& of(std::size_t thread) {
        return counts_[thread].value;
    }

    // Every thread's count, in thread order.
    [[nodiscard]] std::vector<std::uint64_t> read() const {
        std::vector<std::uint64_t> counts;
        counts.reserve(counts_.size());
        for (const Count& count : counts_)
            counts.push_back(count.value.load(std::memory_order_relaxed));
        return counts;
    }
    [[nodiscard]] std::uint64_t total() const {
        std::uint64_t total = 0;
        for (const Count& count : counts_)
            total += count.value.load(std::memory_order_relaxed);
        return total;
    }

  private:
    // 128 bytes: x86 processors fetch lines in adjacent pairs, and some ARM
    // cores' lines are that long.
    struct alignas(128) Count {
        std::atomic<std::uint64_t> value{0};
    };
    std::vector<Count> counts_;
};

// The sum of counts read from ThreadHashCounts::read().
[[nodiscard]] inline std::uint64_t sum_of(const std::vector<std::uint64_t>& counts) {
    return std::accumulate(counts.begin(), counts.end(), std::uint64_t{0});
}

}  // namespace varnholt
