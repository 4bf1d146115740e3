#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "main/http/http_client.hpp"
#include "main/lifecycle/stop_request.hpp"
#include "main/log/log_sink.hpp"
#include "main/pool_client/longpoll_height.hpp"
#include "main/status/miner_stats.hpp"

namespace varnholt {

// The tip watcher checks for a pushed height this often.
inline constexpr std::chrono::milliseconds TIP_WATCH_STEP{200};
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
                  const std::shared_ptr<std::atomic<std::uint64_t>>& pushed_height,
                  const StopRequest& stop,
                  const std::shared_ptr<std::atomic<std::uint64_t>>& pool_height = nullptr);

// What one job's tip watcher needs; copies, owned by the watcher's thread.
struct TipWatch {
    std::string worker;
    std::string base_url;
    std::string address_text;  // the job's address
    std::uint64_t poll_interval_secs = 1;
    std::shared_ptr<std::atomic<bool>> stop_flag;
    std::shared_ptr<const std::atomic<std::uint64_t>> pushed_height;
    std::uint64_t job_height = 0;
    // The pushed height when the job's work was asked for. Work below it
    // contradicts that push (the pool's tip went down, or the push was
    // stale): only a later push then says the tip moved, or the job would
    // be dropped at once, again and again.
    std::uint64_t pushed_before_work = 0;
    HttpClient work_client;
    MinerStats* stats = nullptr;  // counts the polls, when given
    // Set to the height of every work reply, when given.
    std::shared_ptr<std::atomic<std::uint64_t>> pool_height = nullptr;
};

// Sets the job's stop flag when the chain tip moved past the job, learnt from
// a push (checked every step) or from its own work request every poll
// interval; ends when the flag is set, by itself or by the job loop (its own
// work request then ends at once, unreported). True when it was the tip that
// ended the job.
bool watch_tip(const TipWatch& watch, LogSink& log);

}  // namespace varnholt
