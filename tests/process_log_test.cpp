// The process log never makes a thread wait for its output: lines go out
// whole and in order while the reader keeps up, the newest are dropped and
// counted while it does not, and the stop gives up on an output nobody reads.
#include "main/log/process_log.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <regex>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace varnholt {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Everything `fd` holds now and receives until `quiet` passes without a
// byte, read the moment it arrives.
std::string drained(int fd, std::chrono::milliseconds quiet = 300ms) {
    std::string text;
    for (;;) {
        pollfd readable{fd, POLLIN, 0};
        if (::poll(&readable, 1, static_cast<int>(quiet.count())) <= 0)
            return text;
        char buffer[65536];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return text;
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

// A pipe of one page, as small as Linux makes them, closed at the end.
struct SmallPipe {
    int read_end = -1;
    int write_end = -1;
    SmallPipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        read_end = fds[0];
        write_end = fds[1];
        (void)::fcntl(write_end, F_SETPIPE_SZ, 4096);
    }
    ~SmallPipe() {
        ::close(read_end);
        ::close(write_end);
    }
    // Everything the pipe holds now and receives until `quiet` passes
    // without a byte.
    std::string drain(std::chrono::milliseconds quiet = 300ms) const {
        return drained(read_end, quiet);
    }
};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            lines.push_back(text.substr(at) + "<no line break>");
            break;
        }
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

std::string numbered(int thread, int n) {
    return "line " + std::to_string(thread) + "." + std::to_string(n) + " " +
           std::string(static_cast<std::size_t>(40 + n % 97), 'x');
}

// Four threads log at once onto both streams of one pipe, read as it fills:
// every line arrives whole, each thread's in its order, none dropped.
TEST(ProcessLog, LinesGoOutWholeAndInOrder) {
    SmallPipe pipe;
    ASSERT_GE(pipe.write_end, 0);
    std::string received;
    std::atomic<bool> logging{true};
    std::thread reader([&] {
        while (logging.load())
            received += pipe.drain(50ms);
        received += pipe.drain();
    });
    {
        // Room for every line: this is about order, not drops.
        Result<std::unique_ptr<ProcessLog>> log =
            ProcessLog::start({pipe.write_end, pipe.write_end}, {1u << 20, 64u << 20});
        ASSERT_TRUE(log) << log.error().full();
        std::vector<std::thread> writers;
        for (int t = 0; t < 4; ++t) {
            writers.emplace_back([&log, t] {
                for (int n = 0; n < 300; ++n) {
                    if (n % 2 == 0)
                        (*log)->progress(numbered(t, n));
                    else
                        (*log)->problem(numbered(t, n));
                    std::this_thread::sleep_for(100us);
                }
            });
        }
        for (std::thread& writer : writers)
            writer.join();
    }
    logging.store(false);
    reader.join();
    const std::vector<std::string> lines = lines_of(received);
    ASSERT_EQ(lines.size(), 1200u);
    int next[4] = {0, 0, 0, 0};
    for (const std::string& line : lines) {
        const int t = line[5] - '0';
        ASSERT_TRUE(t >= 0 && t < 4) << line;
        EXPECT_EQ(line, numbered(t, next[t])) << "whole and in order";
        ++next[t];
    }
}

// Nobody reads the output: every call returns at once, the lines that do not
// fit when they are given are dropped, and once the reader comes back, the
// lines kept arrive whole and in order, followed by one line saying how many
// were dropped.
TEST(ProcessLog, AStalledOutputDropsTheNewestLinesAndSaysHowMany) {
    SmallPipe pipe;
    ASSERT_GE(pipe.write_end, 0);
    Result<std::unique_ptr<ProcessLog>> log =
        ProcessLog::start({pipe.write_end, pipe.write_end}, {64, 16 * 1024});
    ASSERT_TRUE(log);
    constexpr int LINES = 2000;
    const auto started = Clock::now();
    for (int n = 0; n < LINES; ++n)
        (*log)->progress(numbered(0, n));
    EXPECT_LT(Clock::now() - started, 1s) << "no call waits for the output";

    // Which lines were dropped depends on when the writer got to run; those
    // kept are whole and in the order given.
    const std::vector<std::string> lines = lines_of(pipe.drain(1s));
    ASSERT_GE(lines.size(), 2u);
    const std::size_t kept = lines.size() - 1;
    EXPECT_LT(kept, static_cast<std::size_t>(LINES));
    int next = 0;
    for (std::size_t i = 0; i < kept; ++i) {
        while (next < LINES && lines[i] != numbered(0, next))
            ++next;
        ASSERT_LT(next, LINES) << "not one of the lines logged, or out of order: " << lines[i];
        ++next;
    }
    EXPECT_EQ(lines.back(), "log: " + std::to_string(LINES - kept) +
                                " lines dropped while the output was blocked");

    // The reader keeps up again: lines go out at once, nothing more is dropped.
    (*log)->problem("after");
    EXPECT_EQ(pipe.drain(), "after\n");
}

// Each output is decorated by what it is: a terminal gets each line's time
// of day and colour, a pipe beside it the lines as given.
TEST(ProcessLog, OnlyATerminalGetsTheTimeAndTheColours) {
    int controller = -1;
    int terminal = -1;
    termios raw{};
    cfmakeraw(&raw);  // no "\r" added to the line ends, which this is not about
    ASSERT_EQ(::openpty(&controller, &terminal, nullptr, &raw, nullptr), 0);
    SmallPipe pipe;
    ASSERT_GE(pipe.write_end, 0);
    {
        Result<std::unique_ptr<ProcessLog>> log =
            ProcessLog::start({.progress = terminal, .problems = pipe.write_end});
        ASSERT_TRUE(log);
        (*log)->progress("share: accepted (1/0) 5 ms");
        (*log)->problem("share: pool rejected (status 400 Bad Request): stale");
    }
    const std::string on_terminal = drained(controller);
    EXPECT_TRUE(std::regex_match(
        on_terminal,
        std::regex(R"(\d\d:\d\d:\d\d date \d{4}-\d\d-\d\d\n)"
                   R"(\d\d:\d\d:\d\d \x1b\[32mshare: accepted \(1/0\) 5 ms\x1b\[0m\n)")))
        << on_terminal;
    EXPECT_EQ(pipe.drain(), "share: pool rejected (status 400 Bad Request): stale\n");
    ::close(terminal);
    ::close(controller);
}

// The stop waits for a stalled output only as long as its grace.
TEST(ProcessLog, FinishGivesUpOnAnOutputNobodyReads) {
    SmallPipe pipe;
    ASSERT_GE(pipe.write_end, 0);
    Result<std::unique_ptr<ProcessLog>> log = ProcessLog::start({pipe.write_end, pipe.write_end});
    ASSERT_TRUE(log);
    for (int n = 0; n < 500; ++n)
        (*log)->progress(numbered(0, n));
    const auto finishing = Clock::now();
    (*log)->finish(300ms);
    EXPECT_LT(Clock::now() - finishing, 1s);
    (*log)->progress("dropped after the finish");
    log->reset();
}

}  // namespace
}  // namespace varnholt
