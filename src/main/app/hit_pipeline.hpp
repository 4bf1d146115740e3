#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "core/simd_mining/mining_run.hpp"
#include "main/app/block_submitter.hpp"
#include "main/app/share_verdict_lines.hpp"
#include "main/pool_client/share_sender.hpp"
#include "main/pool_client/submission.hpp"
#include "main/status/miner_stats.hpp"

namespace varnholt {

// How a hit travels from a mining thread to the pool's answer
// (docs/architecture.md, "The hit pipeline"): the job's mining threads put
// their hits in its hand-off queue; the job loop takes them in order and
// hands each on here, counted as found; a share goes to the share sender,
// a block to the block submitter; each is counted again by its outcome
// where the pool's answer arrives (share_outcomes_counted_in, the block
// submitter). Nothing here waits for the network.
class HitPipeline {
  public:
    HitPipeline(ShareSender& shares, BlockSubmitter& blocks, MinerStats& stats)
        : shares_(shares), blocks_(blocks), stats_(stats) {}

    // The hits of one job, which share its submission body and its height.
    class JobHits {
      public:
        // Every hit, in the order the job's threads found it.
        void hand_on(const Found& hit);
        // After the job's last hit: waits at most `verdict_wait` for the
        // verdict of a block it found, so that the next job asks for work
        // at the pool's new tip when the pool answers at once.
        void close(std::chrono::milliseconds verdict_wait);

      private:
        friend class HitPipeline;
        JobHits(HitPipeline& pipeline, std::shared_ptr<const SubmissionTemplate> submission,
                std::uint64_t height, Payee payee)
            : pipeline_(pipeline),
              submission_(std::move(submission)),
              height_(height),
              payee_(payee) {}

        HitPipeline& pipeline_;
        std::shared_ptr<const SubmissionTemplate> submission_;
        std::uint64_t height_;
        Payee payee_;
        // Started with the job's first block.
        std::shared_ptr<BlockSubmitter::Job> blocks_;
    };

    // The hits of a job at `height` that mines for `payee`.
    [[nodiscard]] JobHits open_job(std::shared_ptr<const SubmissionTemplate> submission,
                                   std::uint64_t height, Payee payee) {
        return JobHits(*this, std::move(submission), height, payee);
    }

  private:
    ShareSender& shares_;
    BlockSubmitter& blocks_;
    MinerStats& stats_;
};

// The share sender's outcomes, counted in `stats` at the time they arrive,
// and the verdicts of the user's shares shown in `shown` when given.
[[nodiscard]] ShareOutcomes share_outcomes_counted_in(MinerStats& stats,
                                                      ShareVerdictLines* shown = nullptr);

}  // namespace varnholt
