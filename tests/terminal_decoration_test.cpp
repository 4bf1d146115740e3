// What a terminal shows of a log line: its time of day, the date at the start
// and when it changes, and its kind's colour unless colour is off.
#include "main/log/terminal_decoration.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <ctime>
#include <string>

namespace varnholt {
namespace {

using namespace std::chrono_literals;
using SystemClock = std::chrono::system_clock;

// 2027-01-04 23:59:58 in UTC, which the tests' local time is.
SystemClock::time_point late_on_the_fourth() {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    return SystemClock::from_time_t(1799107198);
}

TEST(TerminalDecoration, EachLineHasItsTimeAndTheDateComesAtTheStartAndWhenItChanges) {
    TerminalDecoration decoration(false);
    const SystemClock::time_point at = late_on_the_fourth();
    EXPECT_EQ(decoration.decorated(LogStream::Progress, "hashrate: 1 H/s", at),
              "23:59:58 date 2027-01-04\n23:59:58 hashrate: 1 H/s\n");
    EXPECT_EQ(decoration.decorated(LogStream::Problems, "poll error", at + 1500ms),
              "23:59:59 poll error\n");
    EXPECT_EQ(decoration.decorated(LogStream::Progress, "tip moved 1 -> 2", at + 2s),
              "00:00:00 date 2027-01-05\n00:00:00 tip moved 1 -> 2\n");
    EXPECT_EQ(decoration.decorated(LogStream::Progress, "", at + 3s), "00:00:01 \n");
}

TEST(TerminalDecoration, KindsHaveTheirColours) {
    struct Case {
        LogStream stream;
        const char* line;
        const char* shown;  // after the time stamp
    };
    const Case cases[] = {
        {LogStream::Progress, "share: accepted (1/0) 3 ms",
         "\x1b[32mshare: accepted (1/0) 3 ms\x1b[0m"},
        {LogStream::Progress, "share: rejected (1/1) 3 ms",
         "\x1b[31mshare: rejected (1/1) 3 ms\x1b[0m"},
        {LogStream::Progress, "share: failed (1/2) 3 ms",
         "\x1b[31mshare: failed (1/2) 3 ms\x1b[0m"},
        {LogStream::Progress, "BLOCK FOUND: height=7", "\x1b[1mBLOCK FOUND: height=7\x1b[0m"},
        {LogStream::Progress, "submit: held back (h=7", "\x1b[1msubmit: held back (h=7\x1b[0m"},
        {LogStream::Progress, "submit: pool accepted (status 200 OK)",
         "\x1b[1;32msubmit: pool accepted (status 200 OK)\x1b[0m"},
        {LogStream::Progress, "submit: pool rejected (status 200 OK)",
         "\x1b[1;31msubmit: pool rejected (status 200 OK)\x1b[0m"},
        {LogStream::Problems, "share: pool rejected", "\x1b[33mshare: pool rejected\x1b[0m"},
        {LogStream::Problems, "fetch_work error: x", "\x1b[33mfetch_work error: x\x1b[0m"},
        {LogStream::Progress, "hashrate: 1 H/s", "hashrate: 1 H/s"},
        {LogStream::Progress, "share: +2 more accepted (3/0)", "share: +2 more accepted (3/0)"},
    };
    const SystemClock::time_point at = late_on_the_fourth();
    for (const Case& c : cases) {
        TerminalDecoration colored(true);
        TerminalDecoration plain(false);
        const std::string date = "23:59:58 date 2027-01-04\n";
        EXPECT_EQ(colored.decorated(c.stream, c.line, at), date + "23:59:58 " + c.shown + "\n")
            << c.line;
        EXPECT_EQ(plain.decorated(c.stream, c.line, at), date + "23:59:58 " + c.line + "\n")
            << c.line;
    }
}

TEST(TerminalDecoration, NoColorOptionAndEnvironmentTurnColourOff) {
    struct Case {
        bool option;
        const char* environment;
        bool wanted;
    };
    const Case cases[] = {
        {false, nullptr, true}, {false, "", true}, {false, "1", false},
        {true, nullptr, false}, {true, "", false}, {false, "no", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(color_wanted(c.option, c.environment), c.wanted)
            << c.option << " " << (c.environment ? c.environment : "(unset)");
    }
}

}  // namespace
}  // namespace varnholt
