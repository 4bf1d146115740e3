#include "main/pool_client/share_sender.hpp"

#include <array>
#include <chrono>
#include <exception>
#include <string>
#include <vector>

#include "core/threads/start_thread.hpp"
#include "main/http/http_status.hpp"
#include "main/pool_client/request_url.hpp"

namespace varnholt {

ShareAnswer submit_share(const HttpClient& client, std::string_view base_url,
                         const PendingShare& share) {
    const SubmissionBody body = share.submission->body(share.nonce, share.final_hash);
    const std::vector<std::string_view> pieces = body.pieces();
    bool sent_any = true;
    const auto started = std::chrono::steady_clock::now();
    const Result<HttpResponse> response =
        client.send({.method = HttpMethod::Post,
                     .url = endpoint_url(base_url, "/pool/share"),
                     .body_pieces = pieces,
                     .body_handling = BodyHandling::ReadUnlessSuccess,
                     .sent_any = &sent_any});
    ShareAnswer answer;
    answer.round_trip = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    answer.sent_any = sent_any;
    if (!response)
        return answer;
    answer.status = response->status;
    if (is_success(response->status)) {
        answer.verdict = ShareOutcome::Accepted;
        return answer;
    }
    Result<std::string> text = response_text(*response);
    answer.verdict = ShareOutcome::Rejected;
    answer.body = text ? *text : std::string();
    return answer;
}

ShareSender::ShareSender(HttpClient client, std::string base_url, ShareOutcomes outcomes,
                         LogSink& log, std::size_t queue_capacity,
                         std::function<std::uint64_t()> tip_height)
    : client_(std::move(client)),
      base_url_(std::move(base_url)),
      outcomes_(std::move(outcomes)),
      log_(log),
      queue_(
          {.items = queue_capacity, .groups = SHARE_QUEUE_JOBS, .when_full = WhenFull::DropOldest},
          {},
          [](const PendingShare& share) {
              return static_cast<const void*>(share.submission.get());
          }),
      tip_height_(std::move(tip_height)) {}

Result<std::unique_ptr<ShareSender>> ShareSender::start(HttpClient client, std::string base_url,
                                                        ShareOutcomes outcomes, LogSink& log,
                                                        std::size_t requests_in_flight,
                                                        std::size_t queue_capacity,
                                                        std::function<std::uint64_t()> tip_height) {
    std::unique_ptr<ShareSender> sender;
    try {
        sender.reset(new ShareSender(std::move(client), std::move(base_url), std::move(outcomes),
                                     log, queue_capacity, std::move(tip_height)));
        sender->senders_.reserve(requests_in_flight);
    } catch (const std::exception& error) {
        return thread_refused(error.what());
    }
    for (std::size_t i = 0; i < requests_in_flight; ++i) {
        {
            std::lock_guard lock(sender->senders_mutex_);
            ++sender->senders_running_;
        }
        Result<std::jthread> thread = start_thread(
            "shares/" + std::to_string(i),
            [raw = sender.get()](std::stop_token own) { raw->post_queued_shares(own); });
        if (!thread) {
            std::lock_guard lock(sender->senders_mutex_);
            --sender->senders_running_;
            return thread.error();  // the sender's end ends the threads that did start
        }
        sender->senders_.push_back(std::move(*thread));
    }
    return sender;
}

void ShareSender::send(PendingShare share) {
    dropped([this, &share](const auto& each) { (void)queue_.push(std::move(share), each); });
}

std::optional<ShareAnswer> ShareSender::post_until_it_leaves(const PendingShare& share) {
    RetryPause pause;
    for (;;) {
        const std::uint64_t answers = client_.answers_seen();
        ShareAnswer answer = submit_share(client_, base_url_, share);
        if (answer.verdict != ShareOutcome::Failed || answer.sent_any)
            return answer;
        // The pause ends early when any request has an answer again.
        const auto until = std::chrono::steady_clock::now() + pause.next();
        std::unique_lock lock(senders_mutex_);
        while (!stopping_ && client_.answers_seen() == answers &&
               std::chrono::steady_clock::now() < until)
            senders_done_.wait_for(lock, RETRY_PAUSE_STEP);
        if (stopping_)
            return std::nullopt;
        lock.unlock();
        // The pool has moved on: the share can no longer be credited.
        if (tip_height_ && tip_height_() > share.height)
            return answer;
    }
}

void ShareSender::post_queued_shares(const std::stop_token& own) {
    while (const std::optional<PendingShare> share = queue_.pop(own)) {
        std::optional<ShareAnswer> answer = ShareAnswer{};
        try {
            answer = post_until_it_leaves(*share);
        } catch (const std::exception&) {
            // An allocation failure loses this share, not the sender.
        }
        if (answer) {
            tell(*answer, share->payee);
        } else {
            // The stop came while it waited to go out: it never left.
            outcomes_(ShareOutcome::Dropped, share->payee, 1, {});
        }
    }
    std::lock_guard lock(senders_mutex_);
    --senders_running_;
    senders_done_.notify_all();
}

void ShareSender::tell(const ShareAnswer& answer, Payee payee) {
    outcomes_(answer.verdict, payee, 1, answer.round_trip);
    if (answer.verdict != ShareOutcome::Rejected)
        return;
    if (const auto line =
            rejections_.line_for(answer.status, answer.body, ShareRejectionLog::Clock::now()))
        log_.problem(*line);
}

void ShareSender::dropped(
    const std::function<void(const HandOffQueue<PendingShare>::Dropped&)>& drop) {
    std::array<std::uint64_t, PAYEE_COUNT> counts{};
    drop([&counts](const PendingShare& share) { ++counts[static_cast<std::size_t>(share.payee)]; });
    for (std::size_t i = 0; i < PAYEE_COUNT; ++i) {
        if (counts[i] > 0)
            outcomes_(ShareOutcome::Dropped, static_cast<Payee>(i), counts[i], {});
    }
}

void ShareSender::finish(std::chrono::milliseconds grace) {
    queue_.close();
    bool done = false;
    {
        std::unique_lock lock(senders_mutex_);
        stopping_ = true;
        senders_done_.notify_all();
        done = senders_done_.wait_for(lock, grace, [this] { return senders_running_ == 0; });
    }
    // Out of time: what never left the queue is dropped, and what is still in
    // flight is cut off within 50 ms and counts as failed.
    dropped([this](const auto& each) { (void)queue_.discard(each); });
    if (!done)
        client_.cancel();
    senders_.clear();
}

ShareSender::~ShareSender() {
    // The senders end once the closed queue is empty and no share waits to
    // be sent again, and are joined as senders_ goes.
    {
        std::lock_guard lock(senders_mutex_);
        stopping_ = true;
    }
    senders_done_.notify_all();
    dropped([this](const auto& each) { (void)queue_.discard(each); });
}

}  // namespace varnholt
