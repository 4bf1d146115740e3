#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/types/hash.hpp"
#include "core/types/result.hpp"
#include "main/pool_client/drop_oldest_queue.hpp"
#include "main/pool_client/http_client.hpp"
#include "main/pool_client/submission.hpp"

namespace varnholt {

// Share requests that may wait for the pool at once: a pool answering after
// a second still takes several shares a second from one miner.
inline constexpr std::size_t SHARE_REQUESTS_IN_FLIGHT = 8;
// Shares waiting for a free request; beyond this the oldest is dropped.
inline constexpr std::size_t SHARE_QUEUE_CAPACITY = 256;

// What became of the shares handed to the sender. Accepted: a 2xx answer;
// rejected: any other status; failed: no answer (transport error, time-out);
// dropped: pushed out of a full queue unsent.
struct ShareCounts {
    std::atomic<std::uint64_t> accepted{0};
    std::atomic<std::uint64_t> rejected{0};
    std::atomic<std::uint64_t> failed{0};
    std::atomic<std::uint64_t> dropped{0};
};

// A share waiting to be sent. The job's template outlives the job as long as
// one of its shares waits: shares of an ended job are still sent.
struct PendingShare {
    std::shared_ptr<const SubmissionTemplate> submission;
    std::uint64_t nonce = 0;
    Hash final_hash{};
};

enum class ShareVerdict { Accepted, Rejected, Failed };

// One POST /pool/share; the answer's status decides, its body is not read.
[[nodiscard]] ShareVerdict submit_share(const HttpClient& client, std::string_view base_url,
                                        const PendingShare& share);

// Sends shares off the mining path: send() only queues, and a few threads
// of its own post the queued shares with the share client, several at once,
// counting each verdict.
class ShareSender {
  public:
    [[nodiscard]] static Result<std::unique_ptr<ShareSender>> start(
        HttpClient client, std::string base_url, std::shared_ptr<ShareCounts> counts,
        std::size_t requests_in_flight = SHARE_REQUESTS_IN_FLIGHT,
        std::size_t queue_capacity = SHARE_QUEUE_CAPACITY);

    // Queues the share; never waits for the network.
    void send(PendingShare share);

    // Requests in flight are finished; shares still queued are not sent.
    ~ShareSender();
    ShareSender(const ShareSender&) = delete;
    ShareSender& operator=(const ShareSender&) = delete;

  private:
    ShareSender(HttpClient client, std::string base_url, std::shared_ptr<ShareCounts> counts,
                std::size_t queue_capacity);
    void post_queued_shares();

    HttpClient client_;
    std::string base_url_;
    std::shared_ptr<ShareCounts> counts_;
    DropOldestQueue<PendingShare> queue_;
    std::vector<std::thread> senders_;
};

}  // namespace varnholt
