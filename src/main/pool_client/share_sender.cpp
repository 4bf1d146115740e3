#include "main/pool_client/share_sender.hpp"

#include <exception>

#include "main/pool_client/http_status.hpp"
#include "main/pool_client/request_url.hpp"

namespace varnholt {

ShareVerdict submit_share(const HttpClient& client, std::string_view base_url,
                          const PendingShare& share) {
    const Result<HttpResponse> response =
        client.post_json(endpoint_url(base_url, "/pool/share"),
                         share.submission->body(share.nonce, share.final_hash), BodyHandling::Skip);
    if (!response)
        return ShareVerdict::Failed;
    return is_success(response->status) ? ShareVerdict::Accepted : ShareVerdict::Rejected;
}

ShareSender::ShareSender(HttpClient client, std::string base_url,
                         std::shared_ptr<ShareCounts> counts, std::size_t queue_capacity)
    : client_(std::move(client)),
      base_url_(std::move(base_url)),
      counts_(std::move(counts)),
      queue_(queue_capacity) {}

Result<std::unique_ptr<ShareSender>> ShareSender::start(HttpClient client, std::string base_url,
                                                        std::shared_ptr<ShareCounts> counts,
                                                        std::size_t requests_in_flight,
                                                        std::size_t queue_capacity) {
    std::unique_ptr<ShareSender> sender;
    try {
        sender.reset(new ShareSender(std::move(client), std::move(base_url), std::move(counts),
                                     queue_capacity));
        for (std::size_t i = 0; i < requests_in_flight; ++i)
            sender->senders_.emplace_back([raw = sender.get()] { raw->post_queued_shares(); });
    } catch (const std::exception& error) {
        sender.reset();  // ends the threads that did start
        return Error(error.what()).wrapped_in("failed to spawn thread");
    }
    return sender;
}

void ShareSender::send(PendingShare share) {
    if (queue_.push(std::move(share)))
        counts_->dropped.fetch_add(1, std::memory_order_relaxed);
}

void ShareSender::post_queued_shares() {
    while (const std::optional<PendingShare> share = queue_.pop()) {
        ShareVerdict verdict = ShareVerdict::Failed;
        try {
            verdict = submit_share(client_, base_url_, *share);
        } catch (const std::exception&) {
            // An allocation failure loses this share, not the sender.
        }
        switch (verdict) {
            case ShareVerdict::Accepted:
                counts_->accepted.fetch_add(1, std::memory_order_relaxed);
                break;
            case ShareVerdict::Rejected:
                counts_->rejected.fetch_add(1, std::memory_order_relaxed);
                break;
            case ShareVerdict::Failed:
                counts_->failed.fetch_add(1, std::memory_order_relaxed);
                break;
        }
    }
}

ShareSender::~ShareSender() {
    queue_.close();
    for (std::thread& sender : senders_)
        sender.join();
}

}  // namespace varnholt
