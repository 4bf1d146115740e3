/*
 * Makes a blocking transfer out of libcurl's multi interface and lets a reader pull the body
 * through it. run_until() lets libcurl work, tests the caller's condition, then has step() check
 * the flags and the deadline and wait for activity; whatever ends the exchange is stored as its
 * result and the handle is detached. ArrivingBody shares the exchange's buffer and phase with the
 * body callback and runs the transfer only when that buffer is empty.
 */
#include "main/http/transfer.hpp"

namespace varnholt::http {

using Clock = std::chrono::steady_clock;

Transfer::Transfer(Channel& channel, Exchange& exchange, const std::atomic<bool>& cancelled,
                   const std::atomic<bool>* abandon)
    : channel_(channel), exchange_(exchange), cancelled_(cancelled), abandon_(abandon) {
    if (curl_multi_add_handle(channel.multi, channel.easy) != CURLM_OK) {
        // running_ stays false, so run_until() returns at once and run_to_end() reports this code.
        result_ = CURLE_FAILED_INIT;
        return;
    }
    channel_.attached = true;
    running_ = true;
}

std::optional<CURLcode> Transfer::step() {
    constexpr auto LONGEST_WAIT = std::chrono::milliseconds(50);
    if (cancelled_.load())
        return CURLE_ABORTED_BY_CALLBACK;
    if (abandon_ != nullptr && abandon_->load()) {
        abandoned_ = true;
        return CURLE_ABORTED_BY_CALLBACK;
    }
    const auto now = Clock::now();
    if (now >= exchange_.deadline)
        return CURLE_OPERATION_TIMEDOUT;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(exchange_.deadline - now);
    // With 20 ms left it waits 20, with 3 s left 50. Less than 1 ms left is cut to 0 and raised to
    // 1, so the loop does not spin.
    const int wait_ms =
        static_cast<int>(std::clamp(left, std::chrono::milliseconds(1), LONGEST_WAIT).count());
    if (curl_multi_poll(channel_.multi, nullptr, 0, wait_ms, nullptr) != CURLM_OK)
        return CURLE_FAILED_INIT;
    return std::nullopt;
}

CURLcode Transfer::finished_result() {
    CURLcode result = CURLE_OK;
    int left_in_queue = 0;
    // Must be read before detach(): removing the easy handle discards its message.
    while (CURLMsg* message = curl_multi_info_read(channel_.multi, &left_in_queue)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == channel_.easy)
            result = message->data.result;
    }
    return result;
}

bool Transfer::end(CURLcode result) {
    result_ = result;
    running_ = false;
    detach();
    return false;
}

void Transfer::detach() {
    if (channel_.attached) {
        // The flag lets both end() and the destructor call this, while the handle is removed once.
        curl_multi_remove_handle(channel_.multi, channel_.easy);
        channel_.attached = false;
    }
}

ArrivingBody::~ArrivingBody() {
    exchange_.body.clear();
    // Other phases, such as BodyTooLarge, are left as they are, since resume_as() acts only on a
    // paused exchange.
    if (exchange_.phase == ExchangePhase::ReadingBody)
        exchange_.phase = ExchangePhase::DiscardingBody;
    else
        resume_as(ExchangePhase::DiscardingBody);
}

std::optional<std::string_view> ArrivingBody::next_block() {
    if (exchange_.body.empty()) {
        resume_as(ExchangePhase::ReadingBody);
        (void)transfer_.run_until([this] { return !exchange_.body.empty(); });
    }
    // Still nothing, so the transfer is over; whether the body came whole shows in the code from
    // run_to_end().
    if (exchange_.body.empty())
        return std::nullopt;
    // The two buffers take turns, so a block stays valid until the next call.
    handed_.clear();
    handed_.swap(exchange_.body);
    return std::string_view(handed_);
}

void ArrivingBody::resume_as(ExchangePhase phase) {
    if (exchange_.phase != ExchangePhase::BodyPaused)
        return;
    // The phase changes first because libcurl may call the body callback from within
    // curl_easy_pause().
    exchange_.phase = phase;
    curl_easy_pause(easy_, CURLPAUSE_CONT);
}

}  // namespace varnholt::http
