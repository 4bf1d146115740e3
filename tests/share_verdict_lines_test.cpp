// Every share's verdict reaches standard output, at most one line a second:
// verdicts of the same second are folded into the next line, and none is
// lost from the counts.
#include "main/app/share_verdict_lines.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/captured_log.hpp"

namespace varnholt {
namespace {

using namespace std::chrono_literals;
using Clock = ShareVerdictLines::Clock;

// The verdict lines against a clock the test moves.
struct Verdicts {
    test::CapturedLog log;
    Clock::time_point now{};
    ShareVerdictLines lines{log, [this] { return now; }};
};

constexpr ShareOutcome A = ShareOutcome::Accepted;
constexpr ShareOutcome R = ShareOutcome::Rejected;
constexpr ShareOutcome F = ShareOutcome::Failed;

struct Given {
    std::chrono::milliseconds at;  // since the first verdict
    ShareOutcome outcome;
    std::chrono::milliseconds round_trip;
};

struct Case {
    const char* what;
    std::vector<Given> verdicts;
    bool flushed;
    std::vector<std::string> lines;
};

TEST(ShareVerdictLines, OneLineASecondWithTheRestFoldedIntoTheNext) {
    const Case cases[] = {
        {"each verdict a second apart has its line",
         {{0ms, A, 34ms}, {1000ms, R, 41ms}, {2500ms, F, 5003ms}},
         false,
         {"share: accepted (1/0) 34 ms", "share: rejected (1/1) 41 ms",
          "share: failed (1/2) 5003 ms"}},
        {"those of the same second show in the next line's counts and fold",
         {{0ms, A, 30ms},
          {100ms, A, 31ms},
          {200ms, A, 32ms},
          {300ms, R, 33ms},
          {999ms, F, 34ms},
          {1000ms, A, 35ms}},
         false,
         {"share: accepted (1/0) 30 ms",
          "share: accepted (4/2) 35 ms (+2 more accepted, +1 more rejected, +1 more failed)"}},
        {"a fold still held at the stop gets its own line",
         {{0ms, A, 12ms}, {10ms, A, 13ms}, {20ms, A, 14ms}},
         true,
         {"share: accepted (1/0) 12 ms", "share: +2 more accepted (3/0)"}},
        {"nothing folded: the stop adds no line",
         {{0ms, R, 12ms}},
         true,
         {"share: rejected (0/1) 12 ms"}},
        {"the second counts from the last line, not from the folded verdicts",
         {{0ms, A, 1ms}, {900ms, A, 2ms}, {1100ms, A, 3ms}, {1900ms, A, 4ms}, {2100ms, A, 5ms}},
         false,
         {"share: accepted (1/0) 1 ms", "share: accepted (3/0) 3 ms (+1 more accepted)",
          "share: accepted (5/0) 5 ms (+1 more accepted)"}},
    };
    for (const Case& c : cases) {
        Verdicts v;
        const Clock::time_point start = v.now;
        for (const Given& given : c.verdicts) {
            v.now = start + given.at;
            v.lines.verdict(given.outcome, given.round_trip);
        }
        if (c.flushed)
            v.lines.flush();
        EXPECT_EQ(v.log.progress_lines(), c.lines) << c.what;
        EXPECT_TRUE(v.log.problem_lines().empty()) << c.what;
    }
}

// A dropped share had no verdict: no line and no count.
TEST(ShareVerdictLines, ADroppedShareIsNotAVerdict) {
    Verdicts v;
    v.lines.verdict(ShareOutcome::Dropped, 0ms);
    v.lines.flush();
    v.now += 2s;
    v.lines.verdict(A, 7ms);
    EXPECT_EQ(v.log.progress_lines(), std::vector<std::string>{"share: accepted (1/0) 7 ms"});
}

// A verdict folded behind the last line is shown once its second is over,
// not only when another verdict comes (on a slow machine, hours later) or
// at the stop; one that a later line took along is not shown twice.
TEST(ShareVerdictLines, AFoldedVerdictIsShownOnceItsSecondIsOverWithoutALaterOne) {
    test::CapturedLog log;
    ShareVerdictLines lines{log};
    ASSERT_FALSE(lines.start_showing_folded());
    lines.verdict(A, 7ms);
    lines.verdict(R, 8ms);
    ASSERT_TRUE(log.wait_for_progress("share: ", 2, 10s)) << "the rejected share is still unseen";
    lines.flush();
    EXPECT_EQ(log.progress_lines(), (std::vector<std::string>{"share: accepted (1/0) 7 ms",
                                                              "share: +1 more rejected (1/1)"}));
}

}  // namespace
}  // namespace varnholt
