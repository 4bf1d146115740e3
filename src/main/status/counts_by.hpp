#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <numeric>

#include "core/types/payee.hpp"

namespace varnholt {

// One count for each value of an enum whose N values run from 0 (the rows
// of its table in src/main/status/count_families.hpp).
template <typename Key, std::size_t N>
struct CountsBy {
    std::array<std::uint64_t, N> counts{};

    [[nodiscard]] std::uint64_t& operator[](Key key) {
        return counts[static_cast<std::size_t>(key)];
    }
    [[nodiscard]] std::uint64_t operator[](Key key) const {
        return counts[static_cast<std::size_t>(key)];
    }
    [[nodiscard]] std::uint64_t total() const {
        return std::accumulate(counts.begin(), counts.end(), std::uint64_t{0});
    }
    CountsBy& operator+=(const CountsBy& other) {
        for (std::size_t i = 0; i < N; ++i)
            counts[i] += other.counts[i];
        return *this;
    }
};

// The hits of one kind the mining threads found, and how those that ended
// ended.
template <typename Outcome, std::size_t N>
struct HitCounts {
    std::uint64_t found = 0;
    CountsBy<Outcome, N> ended;

    HitCounts& operator+=(const HitCounts& other) {
        found += other.found;
        ended += other.ended;
        return *this;
    }
};

// One value for each payee, indexed by the payee.
template <typename T>
struct ByPayee {
    std::array<T, PAYEE_COUNT> values{};

    [[nodiscard]] T& operator[](Payee payee) { return values[static_cast<std::size_t>(payee)]; }
    [[nodiscard]] const T& operator[](Payee payee) const {
        return values[static_cast<std::size_t>(payee)];
    }
};

// CountsBy for threads that count at once.
template <typename Key, std::size_t N>
class AtomicCountsBy {
  public:
    void add(Key key, std::uint64_t count = 1) {
        counts_[static_cast<std::size_t>(key)].fetch_add(count);
    }
    [[nodiscard]] CountsBy<Key, N> load() const {
        CountsBy<Key, N> loaded;
        for (std::size_t i = 0; i < N; ++i)
            loaded.counts[i] = counts_[i].load();
        return loaded;
    }

  private:
    std::array<std::atomic<std::uint64_t>, N> counts_{};
};

template <typename Outcome, std::size_t N>
struct AtomicHitCounts {
    std::atomic<std::uint64_t> found{0};
    AtomicCountsBy<Outcome, N> ended;

    [[nodiscard]] HitCounts<Outcome, N> load() const { return {found.load(), ended.load()}; }
};

}  // namespace varnholt
