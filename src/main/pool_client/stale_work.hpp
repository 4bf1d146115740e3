#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "main/http/http_client.hpp"
#include "main/log/log_sink.hpp"
#include "main/pool_client/longpoll_height.hpp"
#include "main/pool_client/pushed_height.hpp"

namespace varnholt {

inline constexpr std::chrono::seconds LONGPOLL_RETRY_AFTER_TRANSPORT_ERROR{3};
inline constexpr std::chrono::seconds LONGPOLL_RETRY_AFTER_NOT_FOUND{30};
// At most one long-poll per this period, whatever the pool answers.
inline constexpr std::chrono::seconds LONGPOLL_MIN_PERIOD{1};

// What a long-poll came back with, as far as the next request's timing goes.
enum class LongpollAnswer { NoResponse, NotFound, Other };

// How long the long-poll thread waits before it asks again, given how long
// ago the last request was sent. An answer that came back sooner than
// LONGPOLL_MIN_PERIOD waits out the rest of it, so that a proxy or pool
// failing at once is not asked thousands of times a second.
[[nodiscard]] std::chrono::milliseconds longpoll_pause(LongpollAnswer answer,
                                                       std::chrono::milliseconds since_sent);

// Holds a long-poll open at the pool until `stop` is requested, and stores
// every height the pool announces in `pushed_height`, and in `pool_height`
// when given. Meant for its own thread; a request in flight ends with the
// stop when its client is cancelled.
void run_longpoll(const HttpClient& client, std::string_view base_url,
                  const std::shared_ptr<PushedHeight>& pushed_height, const std::stop_token& stop,
                  const std::shared_ptr<std::atomic<std::uint64_t>>& pool_height = nullptr);

// What one job's tip watcher needs; copies, owned by the watcher's thread.
struct TipWatch {
    std::string worker;
    std::string base_url;
    std::string address_text;  // the job's address
    std::uint64_t poll_interval_secs = 1;
    // The job's stop: the watcher asks for it when the tip moved, and ends
    // when it is asked for.
    std::stop_source job_stop;
    std::shared_ptr<const PushedHeight> pushed_height;
    std::uint64_t job_height = 0;
    // The pushed height when the job's work was asked for. Work below it
    // contradicts that push (the pool's tip went down, or the push was
    // stale): only a later push then says the tip moved, or the job would
    // be dropped at once, again and again.
    std::uint64_t pushed_before_work = 0;
    HttpClient work_client;
    // Told whether each poll got work, when given.
    std::function<void(bool succeeded)> on_poll = nullptr;
    // Set to the height of every work reply, when given.
    std::shared_ptr<std::atomic<std::uint64_t>> pool_height = nullptr;
};

// Asks for the job's stop when the chain tip moved past the job, learnt from
// a push (the moment it is stored) or from its own work request every poll
// interval; ends when the job's stop is asked for, by itself or by the job
// loop (its own work request then ends at once, unreported). True when it
// was the tip that ended the job.
bool watch_tip(const TipWatch& watch, LogSink& log);

}  // namespace varnholt
