#include "main/app/developer_fee.hpp"

#include <gtest/gtest.h>

#include "support/captured_log.hpp"

namespace varnholt {
namespace {

const std::string USER = std::string(64, 'b');
// 64 digits and their BLAKE3 checksum.
const std::string DEV = "91d90a07a739afeba4add28722e7eec855b414fb240162528c77d7a0637b835d4ca88138";
// Built from DEV, so it must stay below it: objects in one source file are initialised in order.
const std::string DEV_TEXT = DEV.substr(0, 64);

struct ChoiceCase {
    const char* name;
    double total_seconds;
    double dev_seconds;
    bool developer_job;
    std::string line;  // the developer-job line, when it is one
};

void PrintTo(const ChoiceCase& c, std::ostream* os) {
    *os << c.name;
}

class DeveloperFeeChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(DeveloperFeeChoice, DependsOnlyOnTheTwoTimes) {
    const ChoiceCase& c = GetParam();
    EXPECT_EQ(is_developer_job(true, c.total_seconds, c.dev_seconds), c.developer_job);
    // With the first argument false the answer is no, whatever the times are.
    EXPECT_FALSE(is_developer_job(false, c.total_seconds, c.dev_seconds));
    if (c.developer_job) {
        EXPECT_EQ(developer_job_line(c.total_seconds, c.dev_seconds), c.line);
    }
}

// A job goes to the developer only past 3 seconds in total and below a one percent share. 10 s of
// 1000 s is exactly one percent and fails, while 9.99 s passes although its 0.999% prints as
// 1.00%. In the last case 0.250625 / 200.5 is 0.125%, which prints as 0.12 beside 200.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeveloperFeeChoice,
    ::testing::Values(ChoiceCase{"first_job", 0.0, 0.0, false, ""},
                      ChoiceCase{"warmup_reached_exactly", 3.0, 0.0, false, ""},
                      ChoiceCase{"past_warmup", 3.6, 0.0, true,
                                 "dev-fee: this job → dev address (0.00% of 4s so far)"},
                      ChoiceCase{"equal_share_is_not_enough", 1000.0, 10.0, false, ""},
                      ChoiceCase{"just_below_share", 1000.0, 9.99, true,
                                 "dev-fee: this job → dev address (1.00% of 1000s so far)"},
                      ChoiceCase{"total_rounds_half_to_even", 4.5, 0.0, true,
                                 "dev-fee: this job → dev address (0.00% of 4s so far)"},
                      ChoiceCase{"share_rounds_half_to_even", 200.5, 0.250625, true,
                                 "dev-fee: this job → dev address (0.12% of 200s so far)"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(DeveloperFee, StartLineAndFirstJobGoesToTheUser) {
    test::CapturedLog log;
    DeveloperFee fee(DEV, log);
    EXPECT_EQ(log.progress_lines(), std::vector<std::string>{"dev-fee: 1% -> " + DEV_TEXT});
    EXPECT_EQ(fee.choose(USER, log).address_text, USER);
    fee.record(3.6, false, log);
    const DeveloperFee::Choice choice = fee.choose(USER, log);
    EXPECT_TRUE(choice.developer_job);
    EXPECT_EQ(choice.address_text, DEV_TEXT);
    EXPECT_EQ(log.progress_lines().back(), "dev-fee: this job → dev address (0.00% of 4s so far)");
    // A failed attempt records nothing, so the next attempt chooses the same.
    EXPECT_TRUE(fee.choose(USER, log).developer_job);
    fee.record(1.0, true, log);
    EXPECT_EQ(log.progress_lines().back(),
              "dev-fee: developer job done after 1s (21.74% of 5s so far)");
    EXPECT_DOUBLE_EQ(fee.total_seconds(), 4.6);
    EXPECT_DOUBLE_EQ(fee.dev_seconds(), 1.0);
    EXPECT_FALSE(fee.choose(USER, log).developer_job);
}

// The end of a developer job shows what the fee took: that job's length and
// the developer's share so far. A short run pays more than the fraction.
TEST(DeveloperFee, DoneLineShowsTheJobAndTheShareSoFar) {
    const struct {
        double job, total, dev;
        std::string line;
    } cases[] = {
        {91.0, 135.0, 91.0, "dev-fee: developer job done after 91s (67.41% of 135s so far)"},
        {90.0, 9000.0, 90.0, "dev-fee: developer job done after 90s (1.00% of 9000s so far)"},
        {0.4, 0.5, 0.4, "dev-fee: developer job done after 0s (40.00% of 0s so far)"},
    };
    for (const auto& [job, total, dev, line] : cases)
        EXPECT_EQ(developer_job_done_line(job, total, dev), line);

    test::CapturedLog log;
    DeveloperFee fee(DEV, log);
    fee.record(44.0, false, log);
    EXPECT_EQ(log.progress_lines().size(), 1u) << "a user job ends without a line";
}

TEST(DeveloperFee, UnparsableAddressSendsEverythingToTheUser) {
    for (const std::string& bad :
         {DEV.substr(0, 71) + "9", DEV.substr(0, 70), std::string(" ") + DEV}) {
        test::CapturedLog log;
        DeveloperFee fee(bad, log);
        EXPECT_EQ(log.progress_lines(),
                  std::vector<std::string>{"dev-fee: 1% -> <DEV PARSE FAILED — 100% to user>"});
        fee.record(1e6, false, log);
        EXPECT_EQ(fee.choose(USER, log).address_text, USER);
        EXPECT_EQ(log.progress_lines().size(), 1u);
    }
}

// Over a long run of jobs of varying length the developer's time stays close
// to its fraction.
TEST(DeveloperFee, LongRunShareStaysNearOnePercent) {
    test::CapturedLog log;
    DeveloperFee fee(DEV, log);
    std::uint64_t state = 12345;
    for (int job = 0; job < 200'000; ++job) {
        const DeveloperFee::Choice choice = fee.choose(USER, log);
        // Job lengths between 0.5 s and 120 s, from a fixed pseudo-random sequence.
        state = state * 6364136223846793005u + 1442695040888963407u;
        const double seconds = 0.5 + static_cast<double>(state >> 40) / (1u << 24) * 119.5;
        fee.record(seconds, choice.developer_job, log);
    }
    const double share = fee.dev_seconds() / fee.total_seconds();
    EXPECT_GT(share, 0.009);
    EXPECT_LT(share, 0.011);
}

}  // namespace
}  // namespace varnholt
