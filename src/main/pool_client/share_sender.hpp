#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/threads/hand_off_queue.hpp"
#include "core/types/hash.hpp"
#include "core/types/hit_outcome.hpp"
#include "core/types/payee.hpp"
#include "core/types/result.hpp"
#include "main/http/http_client.hpp"
#include "main/log/log_sink.hpp"
#include "main/pool_client/retry_pause.hpp"
#include "main/pool_client/share_rejections.hpp"
#include "main/pool_client/submission.hpp"

namespace varnholt {

// Share requests that may wait for the pool at once: a pool answering after
// a second still takes several shares a second from one miner.
inline constexpr std::size_t SHARE_REQUESTS_IN_FLIGHT = 8;
// Shares waiting for a free request; beyond this the oldest is dropped.
// Sized for a pool away for 30 s: a 64-core machine hashing about 315 nonces
// a second a core (AVX-512) finds some 67 shares a second at one share in
// 300 nonces, 2,020 in 30 s; each waiting share holds about 64 bytes.
inline constexpr std::size_t SHARE_QUEUE_CAPACITY = 4096;
// Jobs whose shares may wait at once, each keeping its submission text (tens
// of megabytes for a large batch) alive: a share of a third job makes the
// waiting shares of the oldest give way.
inline constexpr std::size_t SHARE_QUEUE_JOBS = 2;

// A share waiting to be sent. The job's template outlives the job as long as
// one of its shares waits: shares of an ended job are still sent, as long as
// no more than SHARE_QUEUE_JOBS jobs' shares wait.
struct PendingShare {
    std::shared_ptr<const SubmissionTemplate> submission;
    std::uint64_t nonce = 0;
    Hash final_hash{};
    // The job's height: the share is worth sending again while the pool has
    // shown none higher.
    std::uint64_t height = 0;
    // Whom the job mined for, told with the share's outcome.
    Payee payee = Payee::User;
};

// The pool's answer to a share: its verdict (accepted, rejected or failed,
// never dropped), and for a rejection the status and the body's text (a 2xx
// answer's body is not read).
struct ShareAnswer {
    ShareOutcome verdict = ShareOutcome::Failed;
    long status = 0;
    std::string body;
    // Whether any byte of the request went out: a failed share that never
    // left cannot have reached the pool.
    bool sent_any = true;
    // From the request's start to its answer or its failure.
    std::chrono::milliseconds round_trip{0};
};

// One POST /pool/share; the answer's status decides.
[[nodiscard]] ShareAnswer submit_share(const HttpClient& client, std::string_view base_url,
                                       const PendingShare& share);

// Told how `count` shares of jobs of `payee` ended (a share of a third job
// pushes out several at once), from the sender's threads and from send();
// never waits. `round_trip` is that of the share's last request, 0 for
// shares dropped unsent.
using ShareOutcomes = std::function<void(ShareOutcome outcome, Payee payee, std::uint64_t count,
                                         std::chrono::milliseconds round_trip)>;

// Sends shares off the mining path: send() only queues, and a few threads
// of its own post the queued shares with the share client, several at once,
// telling each share's outcome and logging rejections (at most one line per
// 10 s).
// A share whose request provably never left (no connection could be made)
// is sent again after a RetryPause while its job is current, so that a
// pool that was away for seconds still gets it; one whose request may have
// reached the pool is never sent again, since a pool counts a copy as
// invalid.
class ShareSender {
  public:
    // `tip_height` is the height the pool showed last (work replies,
    // pushes); a share below it is no longer current. Without it every
    // share is.
    [[nodiscard]] static Result<std::unique_ptr<ShareSender>> start(
        HttpClient client, std::string base_url, ShareOutcomes outcomes, LogSink& log,
        std::size_t requests_in_flight = SHARE_REQUESTS_IN_FLIGHT,
        std::size_t queue_capacity = SHARE_QUEUE_CAPACITY,
        std::function<std::uint64_t()> tip_height = {});

    // Queues the share; never waits for the network.
    void send(PendingShare share);

    // The orderly stop: takes no more shares, gives those queued and in
    // flight up to `grace` to reach the pool, then cuts off what is still in
    // flight; what never went out ends dropped.
    void finish(std::chrono::milliseconds grace);

    // Requests in flight are finished; shares still queued are dropped.
    ~ShareSender();
    ShareSender(const ShareSender&) = delete;
    ShareSender& operator=(const ShareSender&) = delete;

  private:
    ShareSender(HttpClient client, std::string base_url, ShareOutcomes outcomes, LogSink& log,
                std::size_t queue_capacity, std::function<std::uint64_t()> tip_height);
    // Until the queue is closed and drained, or the thread's own stop.
    void post_queued_shares(const std::stop_token& own);
    // Posts one share, and again while its request never left and its job
    // is current; its final answer, or nothing when the stop came first.
    [[nodiscard]] std::optional<ShareAnswer> post_until_it_leaves(const PendingShare& share);
    void tell(const ShareAnswer& answer, Payee payee);
    // Drops what `drop` drops, shown each share dropped, and tells how many
    // of each payee's it dropped.
    void dropped(const std::function<void(const HandOffQueue<PendingShare>::Dropped&)>& drop);

    HttpClient client_;
    std::string base_url_;
    ShareOutcomes outcomes_;
    LogSink& log_;
    ShareRejectionLog rejections_;
    HandOffQueue<PendingShare> queue_;
    std::function<std::uint64_t()> tip_height_;
    std::mutex senders_mutex_;
    // Set by finish(): shares waiting to be sent again go no more.
    bool stopping_ = false;
    std::condition_variable senders_done_;
    std::size_t senders_running_ = 0;
    std::vector<std::jthread> senders_;  // last: joined before what they use goes
};

}  // namespace varnholt
