#include "main/pool_client/share_rejections.hpp"

#include "core/text/safe_text.hpp"
#include "main/http/http_status.hpp"

namespace varnholt {

std::optional<std::string> ShareRejectionLog::line_for(long status, std::string_view body,
                                                       Clock::time_point now) {
    std::uint64_t left_out = 0;
    {
        std::lock_guard lock(mutex_);
        if (last_line_ && now - *last_line_ < PERIOD) {
            ++left_out_;
            return std::nullopt;
        }
        last_line_ = now;
        // After a line at 0 s, rejections at 3 s and 7 s are counted, and one at 12 s reports (+2
        // more rejected since).
        left_out = left_out_;
        left_out_ = 0;
    }
    std::string line =
        "share: pool rejected (status " + status_text(status) + "): " + safe_text(body);
    if (left_out > 0)
        line += " (+" + std::to_string(left_out) + " more rejected since)";
    return line;
}

}  // namespace varnholt
