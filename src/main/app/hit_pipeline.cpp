/*
 * Routes each hit by its kind and connects the outcomes of shares back to the statistics. Shares
 * go straight to the sender, while blocks share one submission job that starts on demand and stays
 * open until close.
 */
#include "main/app/hit_pipeline.hpp"

#include "core/fatal/fatal_error.hpp"

namespace varnholt {

void HitPipeline::JobHits::hand_on(const Found& hit) {
    if (hit.kind == FoundKind::Share) {
        // Counted before it is sent, so that its outcome cannot be counted first.
        pipeline_.stats_.share_found(payee_);
        pipeline_.shares_.send(PendingShare{submission_, hit.nonce, hit.hash, height_, payee_});
        return;
    }
    pipeline_.stats_.block_found(payee_);
    if (!blocks_) {
        Result<std::shared_ptr<BlockSubmitter::Job>> started =
            pipeline_.blocks_.start_job(submission_, height_, payee_);
        if (!started)
            fail_fatally(started.error());
        blocks_ = std::move(*started);
    }
    blocks_->add(hit);
}

void HitPipeline::JobHits::close(std::chrono::milliseconds verdict_wait) {
    if (!blocks_)
        return;
    // The job must be closed before the wait, because it is not done while more blocks may come.
    blocks_->close();
    (void)blocks_->wait_until_done(verdict_wait);
}

// The returned callback keeps a reference to stats and the pointer shown, so both must outlive it.
ShareOutcomes share_outcomes_counted_in(MinerStats& stats, ShareVerdictLines* shown) {
    return [&stats, shown](ShareOutcome outcome, Payee payee, std::uint64_t count,
                           std::chrono::milliseconds round_trip) {
        const auto system_now = std::chrono::system_clock::now();
        stats.share_ended(outcome, payee, count, std::chrono::steady_clock::now(), system_now);
        if (outcome != ShareOutcome::Dropped)
            stats.share_verdict(outcome, round_trip, system_now);
        // The developer's shares are the developer's: the line counts the user's.
        if (shown != nullptr && payee == Payee::User)
            shown->verdict(outcome, round_trip);
    };
}

}  // namespace varnholt
