#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "core/types/error.hpp"
#include "core/types/hit_outcome.hpp"
#include "main/log/log_sink.hpp"

namespace varnholt {

// One standard-output line per share verdict, "share: accepted (12/1) 34 ms":
// the verdict, the user's shares accepted and refused so far (refused counts
// the rejected and the failed, as the pool credits neither), and the round
// trip of that share's request. At most one line a second, so that a fast
// machine does not bury the rest of the output: a verdict within a second
// of the last line is folded into the next one ("… (+5 more accepted)"),
// and its count shows there. What no later verdict takes along gets a line
// of its own once a second has passed without a verdict (on the "verdicts"
// thread, when started) and at the stop (flush()). Called from the share sender's
// threads: it holds a lock only to count and queue the line, and the log
// never waits.
class ShareVerdictLines {
  public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    // At most one line per `spacing`.
    explicit ShareVerdictLines(LogSink& log, Now now = Clock::now,
                               Clock::duration spacing = std::chrono::seconds(1));

    // A share's verdict (accepted, rejected or failed; a dropped share got
    // none and is not shown).
    void verdict(ShareOutcome outcome, std::chrono::milliseconds round_trip);
    // The line for what is still folded, if any.
    void flush();
    // Starts the thread that shows what is folded once its second is over;
    // for the clock of the system only (it waits on that clock).
    [[nodiscard]] std::optional<Error> start_showing_folded();

  private:
    // Accepted, rejected, failed.
    using Counts = std::array<std::uint64_t, 3>;

    [[nodiscard]] std::string counts_text() const;
    [[nodiscard]] std::string folded_text() const;
    [[nodiscard]] bool any_folded() const;
    void show_folded();  // with the lock held
    void show_folded_in_time(const std::stop_token& stop);

    LogSink& log_;
    const Now now_;
    const Clock::duration spacing_;
    std::mutex mutex_;
    Counts so_far_{};
    Counts folded_{};
    std::optional<Clock::time_point> last_line_;
    Clock::time_point last_folded_{};
    std::condition_variable_any folded_more_;
    std::jthread folded_shower_;  // last: ends before what it shows goes
};

}  // namespace varnholt
