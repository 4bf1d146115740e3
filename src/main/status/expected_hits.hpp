#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/simd_mining/found.hpp"

namespace varnholt {

// Hits that chance promised for the nonces tested: what the pool would
// credit if nothing were lost, luck aside.
struct ExpectedHits {
    double shares = 0.0;
    double blocks = 0.0;
};

// Sums the expected hits of every job without a cost to the mining threads:
// they only count the nonces they test, and each count is multiplied by its
// job's chances here, when someone looks. Safe from any thread.
class ExpectedHitsLedger {
  public:
    // The job now mining, with its chances and the count its threads add
    // to. The job before it has ended: its count is final and is settled.
    void job_mining(HitChances chances, std::shared_ptr<const std::atomic<std::uint64_t>> tested);

    // Every job's so far, the one mining included.
    [[nodiscard]] ExpectedHits total() const;

  private:
    mutable std::mutex mutex_;
    ExpectedHits ended_;
    HitChances current_;
    std::shared_ptr<const std::atomic<std::uint64_t>> current_tested_;
};

}  // namespace varnholt
