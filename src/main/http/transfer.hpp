#pragma once

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/text/text_source.hpp"
#include "main/http/curl_handles.hpp"
#include "main/http/exchange.hpp"

namespace varnholt::http {

// Runs the exchange on the channel's multi handle, waking at least every
// 50 ms so that each deadline, a cancellation and an abandonment are kept to
// within that.
class Transfer {
  public:
    Transfer(Channel& channel, Exchange& exchange, const std::atomic<bool>& cancelled,
             const std::atomic<bool>* abandon);
    ~Transfer() { detach(); }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // Drives the exchange until `wanted` holds or the exchange is over; true
    // while it goes on.
    template <class Condition>
    bool run_until(Condition wanted);
    CURLcode run_to_end() {
        (void)run_until([] { return false; });
        return result_;
    }
    // Ended because `abandon` was set.
    [[nodiscard]] bool abandoned() const { return abandoned_; }

  private:
    // One turn of the loop: nullopt while the exchange goes on.
    std::optional<CURLcode> step();
    CURLcode finished_result();
    bool end(CURLcode result);
    void detach();

    Channel& channel_;
    Exchange& exchange_;
    const std::atomic<bool>& cancelled_;
    const std::atomic<bool>* abandon_;
    bool running_ = false;
    bool abandoned_ = false;
    CURLcode result_ = CURLE_OK;
};

template <class Condition>
bool Transfer::run_until(Condition wanted) {
    while (running_) {
        int running = 0;
        if (curl_multi_perform(channel_.multi, &running) != CURLM_OK)
            return end(CURLE_FAILED_INIT);
        if (running == 0)
            return end(finished_result());
        if (wanted())
            return true;
        if (const std::optional<CURLcode> ended = step())
            return end(*ended);
    }
    return false;
}

// The body of a successful response for a reader that takes it as it
// arrives: each block is what came since the reader last asked.
class ArrivingBody final : public TextSource {
  public:
    ArrivingBody(Transfer& transfer, Exchange& exchange, CURL* easy)
        : transfer_(transfer), exchange_(exchange), easy_(easy) {}
    ArrivingBody(const ArrivingBody&) = delete;
    ArrivingBody& operator=(const ArrivingBody&) = delete;
    // The rest of the body is only counted: a paused transfer goes on.
    ~ArrivingBody() override;
    std::optional<std::string_view> next_block() override;

  private:
    // Moves a paused exchange to `phase` and lets libcurl go on (which may
    // hand over the held piece at once).
    void resume_as(ExchangePhase phase);

    Transfer& transfer_;
    Exchange& exchange_;
    CURL* easy_;
    std::string handed_;
};

}  // namespace varnholt::http
