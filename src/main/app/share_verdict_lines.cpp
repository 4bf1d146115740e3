#include "main/app/share_verdict_lines.hpp"

#include <cstddef>
#include <string_view>
#include <utility>

#include "core/threads/start_thread.hpp"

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
        last_folded_ = now;
        folded_more_.notify_one();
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
    show_folded();
}

std::optional<Error> ShareVerdictLines::start_showing_folded() {
    Result<std::jthread> thread = start_thread(
        "verdicts", [this](const std::stop_token& stop) { show_folded_in_time(stop); });
    if (!thread)
        return thread.error();
    folded_shower_ = std::move(*thread);
    return std::nullopt;
}

void ShareVerdictLines::show_folded_in_time(const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        if (!any_folded()) {
            (void)folded_more_.wait(lock, stop, [this] { return any_folded(); });
            continue;
        }
        // Shown when a second has passed without a verdict: while they keep
        // coming, the next one's own line takes the folded along, round trip
        // and all. That is at least a second after the last line too.
        const Clock::time_point due = last_folded_ + spacing_;
        if (now_() < due) {
            (void)folded_more_.wait_until(lock, stop, due, [] { return false; });
            continue;
        }
        show_folded();
    }
}

void ShareVerdictLines::show_folded() {
    const std::string folded = folded_text();
    if (folded.empty())
        return;
    folded_ = {};
    last_line_ = now_();
    log_.progress("share: " + folded + " " + counts_text());
}

bool ShareVerdictLines::any_folded() const {
    return folded_ != Counts{};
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
