#include "main/status/expected_hits.hpp"

namespace varnholt {
namespace {

ExpectedHits expected_of(const HitChances& chances,
                         const std::shared_ptr<const std::atomic<std::uint64_t>>& tested) {
    if (!tested)
        return {};
    const auto nonces = static_cast<double>(tested->load(std::memory_order_relaxed));
    return {nonces * chances.share, nonces * chances.block};
}

}  // namespace

void ExpectedHitsLedger::job_mining(HitChances chances,
                                    std::shared_ptr<const std::atomic<std::uint64_t>> tested) {
    std::lock_guard lock(mutex_);
    const ExpectedHits last = expected_of(current_, current_tested_);
    ended_.shares += last.shares;
    ended_.blocks += last.blocks;
    current_ = chances;
    current_tested_ = std::move(tested);
}

ExpectedHits ExpectedHitsLedger::total() const {
    std::lock_guard lock(mutex_);
    const ExpectedHits current = expected_of(current_, current_tested_);
    return {ended_.shares + current.shares, ended_.blocks + current.blocks};
}

}  // namespace varnholt
