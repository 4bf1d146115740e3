#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace varnholt {

// The share rejections an operator reads: at most one line per PERIOD, so
// that a pool turning every share away cannot flood the log; the first line
// after a quiet period names how many were left out since the last one.
class ShareRejectionLog {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds PERIOD{10};

    // "share: pool rejected (status 400 Bad Request): <body>[ (+N more rejected
    // since)]" for this rejection, or nothing while the last line's period
    // lasts. The body is made safe for the log.
    [[nodiscard]] std::optional<std::string> line_for(long status, std::string_view body,
                                                      Clock::time_point now);

  private:
    std::mutex mutex_;
    std::optional<Clock::time_point> last_line_;
    std::uint64_t left_out_ = 0;
};

}  // namespace varnholt
