/*
 * Runs a background thread that advances the pool height at a fixed period.
 */
#include "testpool/height_timer.hpp"

#include <chrono>
#include <string>

namespace varnholt::testpool {

HeightTimer::HeightTimer(PoolState& state, EventLog& log, std::uint64_t period_secs) {
    if (period_secs == 0)
        return;
    thread_ = std::thread([&state, &log, period_secs] {
        const ChangeNote note = [&log](std::uint64_t now) {
            log.line("height: " + std::to_string(now));
        };
        // Sleeps first, so the first advance comes one full period after start; a false return
        // ends the loop.
        while (state.sleep(std::chrono::seconds(period_secs)))
            state.advance(note);
    });
}

HeightTimer::~HeightTimer() {
    // With period 0 no thread was started, and join() would throw.
    if (thread_.joinable())
        thread_.join();
}

}  // namespace varnholt::testpool
