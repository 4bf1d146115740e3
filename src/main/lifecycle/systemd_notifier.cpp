/*
 * Talks to the service manager through sd_notify: start() reports readiness, then a thread in
 * run() sends status and watchdog pings on two separate deadlines, sleeping until the nearer one.
 * The stop token both ends that sleep and fires the callback that announces the stop.
 */
#include "main/lifecycle/systemd_notifier.hpp"

#include <systemd/sd-daemon.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "core/threads/start_thread.hpp"
#include "core/threads/stoppable_sleep.hpp"

namespace varnholt {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds STATUS_PERIOD{10'000};

// Half the watchdog time-out the unit set, or nothing without one.
std::optional<milliseconds> watchdog_period() {
    std::uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0)
        return std::nullopt;
    // Microseconds divided by 2000 are half the time-out in milliseconds: 30,000,000 gives 15,000.
    // The floor of 1 ms keeps a tiny time-out from making run() spin.
    return std::max(milliseconds(1), milliseconds(usec / 2000));
}

}  // namespace

SystemdNotifier::SystemdNotifier(Sources sources, std::stop_token stop)
    : sources_(std::move(sources)), stop_(std::move(stop)), send_stopping_(stop_, Stopping{}) {}

void SystemdNotifier::Stopping::operator()() const {
    (void)sd_notify(0, "STOPPING=1");
}

Result<std::unique_ptr<SystemdNotifier>> SystemdNotifier::start(Sources sources,
                                                                std::stop_token stop) {
    // 0 means no notify socket is set, a negative value a failed send; both give an empty pointer,
    // not an error.
    if (sd_notify(0, "READY=1") <= 0)
        return std::unique_ptr<SystemdNotifier>();
    // Built after READY=1 is sent: with a stop already requested, the callback fires inside this
    // constructor, and STOPPING=1 must not come first.
    std::unique_ptr<SystemdNotifier> notifier(
        new SystemdNotifier(std::move(sources), std::move(stop)));
    Result<std::jthread> thread = start_thread("notify", [raw = notifier.get()] { raw->run(); });
    if (!thread)
        return thread.error();
    notifier->thread_ = std::move(*thread);
    return notifier;
}

void SystemdNotifier::run() {
    const std::optional<milliseconds> watchdog = watchdog_period();
    // Both deadlines start as due, so the first pass sends a status and, if healthy, a ping
    // without delay.
    Clock::time_point next_status = Clock::now();
    Clock::time_point next_watchdog = Clock::now();
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (now >= next_status) {
            (void)sd_notify(0, ("STATUS=" + sources_.status()).c_str());
            next_status = now + STATUS_PERIOD;
        }
        // A miner that makes no progress goes without its pings, and the
        // service manager restarts it.
        if (watchdog && now >= next_watchdog) {
            if (sources_.healthy())
                (void)sd_notify(0, "WATCHDOG=1");
            next_watchdog = now + *watchdog;
        }
        const Clock::time_point next =
            watchdog ? std::min(next_status, next_watchdog) : next_status;
        // The clock is read again because the sources' calls take time; a deadline passed
        // meanwhile gives a negative wait, raised to zero below.
        const auto wait = std::chrono::duration_cast<milliseconds>(next - Clock::now());
        if (!sleep_for(stop_, std::max(wait, milliseconds(0))))
            return;
    }
}

}  // namespace varnholt
