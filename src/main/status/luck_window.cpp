#include "main/status/luck_window.hpp"

#include <algorithm>

namespace varnholt {

std::optional<double> LuckCounts::ratio() const {
    if (expected_shares <= 0.0)
        return std::nullopt;
    return static_cast<double>(accepted_shares) / expected_shares;
}

LuckWindow::LuckWindow(Clock::time_point start) {
    samples_.push_back({start, {}});
}

void LuckWindow::observe(Clock::time_point now, const LuckCounts& totals) {
    if (now - samples_.back().time < EVERY)
        return;
    samples_.push_back({now, totals});
    // The one just kept is never older than the hour: some sample stays.
    while (samples_.front().time < now - SPAN)
        samples_.pop_front();
}

LuckCounts LuckWindow::over_the_span(Clock::time_point now, const LuckCounts& totals) const {
    const auto oldest = std::find_if(samples_.begin(), samples_.end(),
                                     [&](const Sample& s) { return s.time >= now - SPAN; });
    const LuckCounts& before = oldest == samples_.end() ? totals : oldest->totals;
    return {std::max(0.0, totals.expected_shares - before.expected_shares),
            totals.accepted_shares - std::min(totals.accepted_shares, before.accepted_shares)};
}

}  // namespace varnholt
