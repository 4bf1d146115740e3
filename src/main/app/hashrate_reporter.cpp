/*
 * Turns the running hash counts into rates at a steady interval and passes them to the statistics,
 * the log and, if a target is set, the pool. One window covers the sum of the counts and another
 * covers each thread. All of them close on the same reading and the same time, so the total and
 * the thread rates describe one period.
 */
#include "main/app/hashrate_reporter.hpp"

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "core/text/safe_text.hpp"
#include "core/threads/stoppable_sleep.hpp"
#include "main/lifecycle/free_memory.hpp"
#include "main/status/status_text.hpp"

namespace varnholt {

// Going from 1000 to 51000 in 10 s passes 50000 and 10.0 to hashrate. A count must not be lower
// than the one before it, since the unsigned difference would wrap.
std::uint64_t HashrateWindow::close(std::uint64_t count, Clock::time_point now) {
    const std::chrono::duration<double> elapsed = now - opened_;
    const std::uint64_t rate = hashrate(count - count_, elapsed.count());
    count_ = count;
    opened_ = now;
    return rate;
}

std::string hashrate_line(std::uint64_t rate, std::string_view worker) {
    return "hashrate: " + std::to_string(rate) + " H/s worker=" + safe_text(worker);
}

void report_hashrate(const HashrateReporter& reporter, std::uint64_t rate, LogSink& log) {
    log.progress(hashrate_line(rate, reporter.worker));
    if (!reporter.heartbeat)
        return;
    send_heartbeat(*reporter.heartbeat, rate, reporter.worker);
}

void run_hashrate_reporter(const HashrateReporter& reporter, MinerStats& stats, LogSink& log,
                           const std::stop_token& stop) {
    using Clock = HashrateWindow::Clock;
    const auto opened = Clock::now();
    const std::vector<std::uint64_t> first = reporter.hash_counts->read();
    // The first reading is the baseline, so nonces counted before the reporter started are in no
    // window.
    HashrateWindow window(sum_of(first), opened);
    std::vector<HashrateWindow> thread_windows;
    for (const std::uint64_t count : first)
        thread_windows.emplace_back(count, opened);
    // Reports keep to a fixed beat: a slow heartbeat delays one, not every
    // one after it (a beat missed altogether is skipped).
    Clock::time_point beat = Clock::now() + HASHRATE_PERIOD;
    // Counting from 1 puts the first summary at the sixth report, about a minute in.
    for (std::uint64_t reports = 1; sleep_until(stop, beat); ++reports) {
        const std::vector<std::uint64_t> counts = reporter.hash_counts->read();
        const std::uint64_t count = sum_of(counts);
        const Clock::time_point now = Clock::now();
        beat += HASHRATE_PERIOD;
        // If the beat due at 20 s is handled at 47 s, it moves through 30 and 40 to 50, without a
        // burst of late reports.
        while (beat <= now)
            beat += HASHRATE_PERIOD;
        const std::uint64_t rate = window.close(count, now);
        std::vector<std::uint64_t> thread_rates;
        // Windows and counts are matched by index, so each later reading needs at least as many
        // entries as the first.
        for (std::size_t i = 0; i < thread_windows.size(); ++i)
            thread_rates.push_back(thread_windows[i].close(counts[i], now));
        stats.hashrate_reading(count, now, rate, std::move(thread_rates));
        report_hashrate(reporter, rate, log);
        if (reports % REPORTS_PER_SUMMARY == 0) {
            log.progress(summary_line(stats.snapshot(Clock::now())));
            release_free_memory();
        }
    }
}

}  // namespace varnholt
