// What a person watching the miner sees: every share's verdict, on a pipe
// and on a terminal alike, and on a terminal alone the time of day and the
// colours of the lines.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "support/end_to_end.hpp"
#include "support/http_test.hpp"
#include "support/operator_run.hpp"
#include "support/terminal_process.hpp"

namespace varnholt {
namespace {

using namespace test;

class ConsoleEndToEnd : public HttpTest {};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (const char c : text) {
        if (c == '\r')
            continue;  // the terminal's line ends
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

struct ShareCounts {
    std::uint64_t accepted = 0;
    std::uint64_t refused = 0;
};

// The share lines of a run add up: each line's counts are the last line's,
// its own verdict and those it names as folded in.
void expect_share_lines_add_up(const std::vector<std::string>& share_lines) {
    static const std::regex VERDICT(
        R"(share: (accepted|rejected|failed) \((\d+)/(\d+)\) \d+ ms(?: \((.*)\))?)");
    static const std::regex FLUSH(R"(share: (.*) \((\d+)/(\d+)\))");
    static const std::regex FOLDED(R"(\+(\d+) more (accepted|rejected|failed))");
    ShareCounts last;
    for (const std::string& line : share_lines) {
        std::smatch parts;
        ShareCounts expected = last;
        std::string folded;
        if (std::regex_match(line, parts, VERDICT)) {
            (parts[1] == "accepted" ? expected.accepted : expected.refused) += 1;
            folded = parts[4];
        } else {
            ASSERT_TRUE(std::regex_match(line, parts, FLUSH)) << line;
            folded = parts[1];
        }
        const ShareCounts shown{std::stoull(parts[2]), std::stoull(parts[3])};
        for (std::sregex_iterator each(folded.begin(), folded.end(), FOLDED), end; each != end;
             ++each)
            ((*each)[2] == "accepted" ? expected.accepted : expected.refused) +=
                std::stoull((*each)[1]);
        EXPECT_EQ(shown.accepted, expected.accepted) << line;
        EXPECT_EQ(shown.refused, expected.refused) << line;
        last = shown;
    }
}

// On a pipe the miner's lines are as they always were, with a verdict line
// for the shares, and not one escape byte.
TEST_F(ConsoleEndToEnd, APipeGetsTheShareVerdictsAndNoDecoration) {
    ASSERT_TRUE(pool_port_free());
    auto pool = start_pool({"--share-target", ONE_IN_4, "--block-target", NEVER});
    auto miner = start_miner(miner_options(pool.url()), {"NO_COLOR="});
    ASSERT_TRUE(miner->wait_for_out("share: accepted (", 90s, 3)) << miner->out();
    EXPECT_EQ(miner->stop(), 0);
    pool->stop();

    const std::string out = miner->out();
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
    EXPECT_EQ(miner->err().find('\x1b'), std::string::npos) << miner->err();
    EXPECT_TRUE(out.starts_with("varnholt-cpu-miner worker=")) << out;
    std::vector<std::string> share_lines;
    for (const std::string& line : lines_of(out)) {
        if (line.starts_with("share: "))
            share_lines.push_back(line);
    }
    ASSERT_GE(share_lines.size(), 3u);
    expect_share_lines_add_up(share_lines);
    const std::string summary = last_line_starting(out, "summary: ");
    ASSERT_NE(summary, "") << out;
    std::smatch last;
    const std::string& final_line = share_lines.back();
    ASSERT_TRUE(std::regex_search(final_line, last, std::regex(R"(\((\d+)/\d+\))")));
    // The summary counts the developer's shares too.
    EXPECT_LE(std::stoull(last[1]), std::stoull(field(summary, "accepted"))) << summary;
}

// On a terminal every line has its time of day, the date comes first, and
// kinds have their colours unless --no-color or NO_COLOR says otherwise.
TEST_F(ConsoleEndToEnd, ATerminalGetsTheTimeOfDayAndColours) {
    ASSERT_TRUE(pool_port_free());
    struct Case {
        const char* what;
        std::vector<std::string> options;
        std::string no_color;
        bool colored;
    };
    const Case cases[] = {
        {"colours", {}, "NO_COLOR=", true},
        {"--no-color", {"--no-color"}, "NO_COLOR=", false},
        {"NO_COLOR", {}, "NO_COLOR=1", false},
    };
    static const std::regex DATE_LINE(R"(\d\d:\d\d:\d\d date \d{4}-\d\d-\d\d)");
    static const std::regex STAMPED(R"(\d\d:\d\d:\d\d .*)");
    for (const Case& c : cases) {
        // The first work request finds no pool: a problem line.
        PoolToCome pool_to_come;
        std::vector<std::string> command = {"/usr/bin/env", c.no_color};
        for (std::string& part : miner_command(miner_options(pool_to_come.url(), c.options)))
            command.push_back(std::move(part));
        TerminalProcess miner(command);
        ASSERT_TRUE(miner.wait_for("fetch_work error: ", 30s)) << miner.shown();
        auto pool = pool_to_come.start({"--share-target", ONE_IN_4, "--block-target", NEVER});
        ASSERT_TRUE(miner.wait_for("share: accepted (", 90s)) << c.what << miner.shown();
        miner.send_signal(SIGTERM);
        EXPECT_EQ(miner.wait_for_exit(30s), 0) << miner.shown();
        pool->stop();

        const std::vector<std::string> lines = lines_of(miner.shown());
        ASSERT_GE(lines.size(), 3u) << c.what;
        EXPECT_TRUE(std::regex_match(lines[0], DATE_LINE)) << c.what << ": " << lines[0];
        for (const std::string& line : lines)
            EXPECT_TRUE(std::regex_match(line, STAMPED)) << c.what << ": " << line;
        EXPECT_EQ(lines[1].substr(9, 19), "varnholt-cpu-miner ") << c.what << ": " << lines[1];

        const std::string out = miner.shown();
        EXPECT_EQ(out.find('\x1b') != std::string::npos, c.colored) << c.what << out;
        if (c.colored) {
            EXPECT_NE(out.find(" \x1b[32mshare: accepted ("), std::string::npos) << out;
            EXPECT_NE(out.find(" \x1b[33mfetch_work error: "), std::string::npos) << out;
            EXPECT_NE(out.find(" summary: "), std::string::npos) << "uncoloured kinds stay so";
        }
    }
}

}  // namespace
}  // namespace varnholt
