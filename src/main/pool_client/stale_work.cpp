#include "main/pool_client/stale_work.hpp"

#include "core/text/safe_text.hpp"
#include "core/threads/stop_flag.hpp"
#include "core/threads/stoppable_sleep.hpp"
#include "core/time/saturating_time.hpp"
#include "core/types/json/json_events.hpp"

#include "main/http/http_status.hpp"
#include "main/pool_client/fetch_work.hpp"
#include "main/pool_client/request_url.hpp"

namespace varnholt {

std::chrono::milliseconds longpoll_pause(LongpollAnswer answer,
                                         std::chrono::milliseconds since_sent) {
    switch (answer) {
        case LongpollAnswer::NoResponse:
            return LONGPOLL_RETRY_AFTER_TRANSPORT_ERROR;
        case LongpollAnswer::NotFound:
            return LONGPOLL_RETRY_AFTER_NOT_FOUND;
        case LongpollAnswer::Other:
            break;
    }
    const std::chrono::milliseconds period = LONGPOLL_MIN_PERIOD;
    return since_sent >= period ? std::chrono::milliseconds(0) : period - since_sent;
}

void run_longpoll(const HttpClient& client, std::string_view base_url,
                  const std::shared_ptr<PushedHeight>& pushed_height, const std::stop_token& stop,
                  const std::shared_ptr<std::atomic<std::uint64_t>>& pool_height) {
    using Clock = std::chrono::steady_clock;
    const std::string longpoll_endpoint = endpoint_url(base_url, "/pool/longpoll");
    while (!stop.stop_requested()) {
        const Clock::time_point sent = Clock::now();
        Result<HttpResponse> response =
            client.get(longpoll_endpoint + "?height=" + std::to_string(pushed_height->load()));
        LongpollAnswer answer = LongpollAnswer::NoResponse;
        if (response) {
            // A 404 is dropped unread; any other status may still carry a height.
            answer = response->status == 404 ? LongpollAnswer::NotFound : LongpollAnswer::Other;
            if (answer == LongpollAnswer::Other && !response->body_error) {
                if (const std::optional<std::uint64_t> height = longpoll_height(response->body)) {
                    pushed_height->store(*height);
                    if (pool_height)
                        pool_height->store(*height);
                }
            }
        }
        (void)sleep_for(
            stop, longpoll_pause(answer, std::chrono::duration_cast<std::chrono::milliseconds>(
                                             Clock::now() - sent)));
    }
}

bool watch_tip(const TipWatch& watch, LogSink& log) {
    const std::stop_token stop = watch.job_stop.get_token();
    // The job's end cuts the poll off, so that the next job never waits for
    // a slow answer to a question nobody asks any more.
    const StopFlag poll_abandoned(stop);
    const std::uint64_t floor = std::max(watch.job_height, watch.pushed_before_work);
    std::stop_source job_stop = watch.job_stop;
    while (!stop.stop_requested()) {
        // The poll's interval is counted from the end of the last poll, and a
        // push ends the wait the moment it is stored.
        const auto next_poll = deadline_after(std::chrono::steady_clock::now(),
                                              seconds_as_duration(watch.poll_interval_secs));
        if (const std::optional<std::uint64_t> pushed =
                watch.pushed_height->wait_above(floor, next_poll, stop)) {
            log.progress("tip moved " + std::to_string(watch.job_height) + " -> " +
                         std::to_string(*pushed) + " (push), abandoning stale work");
            job_stop.request_stop();
            return true;
        }
        if (stop.stop_requested())
            return false;
        Result<PoolWork> work =
            fetch_work(watch.work_client, watch.base_url, watch.address_text, watch.worker,
                       WorkUse::HeightOnly, &poll_abandoned.flag());
        // A job that ended while its poll was out (its block went in, which
        // moves the tip; the miner stops) has nothing left to abandon or to
        // grind.
        if (stop.stop_requested())
            return false;
        if (watch.on_poll)
            watch.on_poll(work.has_value());
        if (!work) {
            log.problem("poll error (still grinding): " + safe_text(work.error().full()));
            continue;
        }
        if (watch.pool_height)
            watch.pool_height->store(work->height);
        if (work->height != watch.job_height) {
            log.progress("tip moved " + std::to_string(watch.job_height) + " -> " +
                         std::to_string(work->height) + ", abandoning stale work");
            job_stop.request_stop();
            return true;
        }
    }
    return false;
}

}  // namespace varnholt
