/*
 * Splits mining time between the user and the developer, and words the log lines that show the
 * split. The constructor settles the developer address once. For each job, choose reads the two
 * running totals without changing them, and record later adds the finished job's seconds, so each
 * decision rests on time already recorded.
 */
#include "main/app/developer_fee.hpp"

#include <algorithm>
#include <cstdio>

#include "core/types/address.hpp"

namespace varnholt {
namespace {

// printf rounds the exact binary value to the nearest shown digit, ties to
// even, which is the rounding these lines promise.
std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

}  // namespace

// With 4 s recorded and none for the developer, 4 > 3 and 0.04 > 0, so the job is the developer's.
// If it lasts 91 s, the totals become 95 and 91, and the user gets jobs until the total passes
// 9100 s.
bool is_developer_job(bool developer_address_known, double total_seconds, double dev_seconds) {
    return developer_address_known && total_seconds > DEV_FEE_WARMUP_SECONDS &&
           total_seconds * DEV_FEE_FRACTION > dev_seconds;
}

std::string developer_fee_start_line(std::string_view dev_address_text) {
    const std::string percent = fixed(DEV_FEE_FRACTION * 100.0, 0);
    return "dev-fee: " + percent + "% -> " +
           (dev_address_text.empty() ? std::string("<DEV PARSE FAILED — 100% to user>")
                                     : std::string(dev_address_text));
}

// The divisor is at least 1.0, so a total of zero cannot cause a division by zero.
std::string developer_job_line(double total_seconds, double dev_seconds) {
    return "dev-fee: this job → dev address (" +
           fixed(dev_seconds * 100.0 / std::max(total_seconds, 1.0), 2) + "% of " +
           fixed(total_seconds, 0) + "s so far)";
}

std::string developer_job_done_line(double job_seconds, double total_seconds, double dev_seconds) {
    return "dev-fee: developer job done after " + fixed(job_seconds, 0) + "s (" +
           fixed(dev_seconds * 100.0 / std::max(total_seconds, 1.0), 2) + "% of " +
           fixed(total_seconds, 0) + "s so far)";
}

DeveloperFee::DeveloperFee(std::string_view dev_address, LogSink& log) {
    // An address that does not parse leaves the text empty, which choose takes as no developer
    // address, giving each job to the user.
    if (Result<Address> address = parse_address(dev_address))
        dev_address_text_ = address_to_text(*address);
    log.progress(developer_fee_start_line(dev_address_text_));
}

DeveloperFee::Choice DeveloperFee::choose(const std::string& user_address_text,
                                          LogSink& log) const {
    if (!is_developer_job(!dev_address_text_.empty(), total_seconds_, dev_seconds_))
        return Choice{user_address_text, false};
    log.progress(developer_job_line(total_seconds_, dev_seconds_));
    return Choice{dev_address_text_, true};
}

void DeveloperFee::record(double seconds, bool developer_job, LogSink& log) {
    total_seconds_ += seconds;
    if (!developer_job)
        return;
    // Both totals are raised before the line is printed, so its share includes this job.
    dev_seconds_ += seconds;
    log.progress(developer_job_done_line(seconds, total_seconds_, dev_seconds_));
}

}  // namespace varnholt
