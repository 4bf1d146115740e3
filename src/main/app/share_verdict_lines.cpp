#include "main/app/share_verdict_lines.hpp"

#include <cstddef>
#include <string_view>
#include <utility>

namespace varnholt {
namespace {

constexpr std::array<std::string_view, 3> VERDICT_NAMES = {"accepted", "rejected", "failed"};

}  // namespace

ShareVerdictLines::ShareVerdictLines(LogSink& log, Now now, Clock::duration spacing)
    : log_(log), now_(std::move(now)), spacing_(spacing) {}

void ShareVerdictLines::verdict(ShareOutcome outcome, std::chrono::milliseconds round_trip) {
    const auto index = static_cast<std::size_t>(outcome);
    if (index >= VERDICT_NAMES.size())
        return;
    std::lock_guard lock(mutex_);
    ++so_far_[index];
    const Clock::time_point now = now_();
    if (last_line_ && now - *last_line_ < spacing_) {
        ++folded_[index];
        return;
    }
    last_line_ = now;
    std::string line = "share: " + std::string(VERDICT_NAMES[index]) + " " + counts_text() + " " +
                       std::to_string(round_trip.count()) + " ms";
    if (const std::string folded = folded_text(); !folded.empty())
        line += " (" + folded + ")";
    folded_ = {};
    log_.progress(line);
}

void ShareVerdictLines::flush() {
    std::lock_guard lock(mutex_);
    const std::string folded = folded_text();
    if (folded.empty())
        return;
    folded_ = {};
    last_line_ = now_();
    log_.progress("share: " + folded + " " + counts_text());
}

std::string ShareVerdictLines::counts_text() const {
    return "(" + std::to_string(so_far_[0]) + "/" + std::to_string(so_far_[1] + so_far_[2]) + ")";
}

std::string ShareVerdictLines::folded_text() const {
    std::string text;
    for (std::size_t i = 0; i < folded_.size(); ++i) {
        if (folded_[i] == 0)
            continue;
        if (!text.empty())
            text += ", ";
        text += "+" + std::to_string(folded_[i]) + " more " + std::string(VERDICT_NAMES[i]);
    }
    return text;
}

}  // namespace varnholt
