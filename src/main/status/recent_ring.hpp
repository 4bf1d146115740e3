#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace varnholt {

// The last N values put in, the oldest pushed out: the status page's past,
// of a size fixed at build time so that a long run keeps no more of it.
// Not safe from several threads at once: its owner locks.
template <typename T, std::size_t N>
class RecentRing {
  public:
    static constexpr std::size_t CAPACITY = N;

    void push(T value) {
        values_[next_] = std::move(value);
        next_ = (next_ + 1) % N;
        if (size_ < N)
            ++size_;
    }

    // Oldest first.
    [[nodiscard]] std::vector<T> in_order() const {
        std::vector<T> out;
        out.reserve(size_);
        const std::size_t first = (next_ + N - size_) % N;
        for (std::size_t i = 0; i < size_; ++i)
            out.push_back(values_[(first + i) % N]);
        return out;
    }

  private:
    std::array<T, N> values_{};
    std::size_t next_ = 0;
    std::size_t size_ = 0;
};

}  // namespace varnholt
