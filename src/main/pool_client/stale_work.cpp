#include "main/pool_client/stale_work.hpp"

#include <thread>

#include "core/text/safe_text.hpp"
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
                  const std::shared_ptr<std::atomic<std::uint64_t>>& pushed_height,
                  const StopRequest& stop,
                  const std::shared_ptr<std::atomic<std::uint64_t>>& pool_height) {
    using Clock = std::chrono::steady_clock;
    const std::string longpoll_endpoint = endpoint_url(base_url, "/pool/longpoll");
    while (!stop.requested()) {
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
        (void)stop.sleep_for(longpoll_pause(
            answer, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent)));
    }
}

bool watch_tip(const TipWatch& watch, LogSink& log) {
    std::atomic<bool>& stop_flag = *watch.stop_flag;
    const std::uint64_t interval_ms =
        watch.poll_interval_secs > UINT64_MAX / 1000 ? UINT64_MAX : watch.poll_interval_secs * 1000;
    const auto step_ms = static_cast<std::uint64_t>(TIP_WATCH_STEP.count());
    while (!stop_flag.load()) {
        // The wait is counted in steps, so that a slow step does not shorten the
        // next one and a push is noticed within one step.
        for (std::uint64_t waited_ms = 0; waited_ms < interval_ms; waited_ms += step_ms) {
            if (stop_flag.load())
                return false;
            const std::uint64_t pushed = watch.pushed_height->load();
            if (pushed > std::max(watch.job_height, watch.pushed_before_work)) {
                log.progress("tip moved " + std::to_string(watch.job_height) + " -> " +
                             std::to_string(pushed) + " (push), abandoning stale work");
                stop_flag.store(true);
                return true;
            }
            std::this_thread::sleep_for(TIP_WATCH_STEP);
        }
        if (stop_flag.load())
            return false;
        // The job's end cuts the poll off, so that the next job never waits
        // for a slow answer to a question nobody asks any more.
        Result<PoolWork> work = fetch_work(watch.work_client, watch.base_url, watch.address_text,
                                           watch.worker, WorkUse::HeightOnly, &stop_flag);
        // A job that ended while its poll was out (its block went in, which
        // moves the tip; the miner stops) has nothing left to abandon or to
        // grind.
        if (stop_flag.load())
            return false;
        if (watch.stats != nullptr) {
            watch.stats->work_request(work.has_value(), std::chrono::steady_clock::now(),
                                      std::chrono::system_clock::now());
        }
        if (!work) {
            log.problem("poll error (still grinding): " + safe_text(work.error().full()));
            continue;
        }
        if (watch.pool_height)
            watch.pool_height->store(work->height);
        if (work->height != watch.job_height) {
            log.progress("tip moved " + std::to_string(watch.job_height) + " -> " +
                         std::to_string(work->height) + ", abandoning stale work");
            stop_flag.store(true);
            return true;
        }
    }
    return false;
}

}  // namespace varnholt
