#pragma once

#include <string>
#include <string_view>

#include "main/log/log_sink.hpp"

namespace varnholt {

inline constexpr double DEV_FEE_FRACTION = 0.01;
inline constexpr double DEV_FEE_WARMUP_SECONDS = 3.0;

// The decision itself, a pure function of the two recorded times: no job goes
// to the developer before the warm-up, and afterwards one does whenever the
// developer's time has fallen below its fraction of the total.
[[nodiscard]] bool is_developer_job(bool developer_address_known, double total_seconds,
                                    double dev_seconds);

// "dev-fee: {}% -> {}" with the developer address, or the parse-failed text.
[[nodiscard]] std::string developer_fee_start_line(std::string_view dev_address_text);

// "dev-fee: this job → dev address (0.00% of 4s so far)"
[[nodiscard]] std::string developer_job_line(double total_seconds, double dev_seconds);

// "dev-fee: developer job done after 91s (95.79% of 95s so far)": a
// developer job's length and the developer's share of the job time so far,
// that job included, so that the fee is seen as it is paid.
[[nodiscard]] std::string developer_job_done_line(double job_seconds, double total_seconds,
                                                  double dev_seconds);

// Which address each job is mined for, and the job time recorded so far. Owned
// by the job loop's thread.
class DeveloperFee {
  public:
    // Parses the built-in address (not trimmed) and prints the start-up line.
    DeveloperFee(std::string_view dev_address, LogSink& log);

    struct Choice {
        std::string address_text;
        bool developer_job = false;
    };
    // Asked before every work request attempt; prints the developer-job line
    // when the job goes to the developer.
    [[nodiscard]] Choice choose(const std::string& user_address_text, LogSink& log) const;

    // Records a finished job (one that received work) of `seconds`; prints
    // the done line for a developer job.
    void record(double seconds, bool developer_job, LogSink& log);

    [[nodiscard]] double total_seconds() const { return total_seconds_; }
    [[nodiscard]] double dev_seconds() const { return dev_seconds_; }

  private:
    std::string dev_address_text_;
    double total_seconds_ = 0.0;
    double dev_seconds_ = 0.0;
};

}  // namespace varnholt
