// Pausing and resuming a running miner: by SIGUSR2 for scripts, and by the
// keys of an operator at a terminal, with the terminal's mode given back on
// the way out.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include "support/operator_run.hpp"
#include "support/terminal_process.hpp"

namespace varnholt {
namespace {

using namespace test;

class PauseEndToEnd : public OperatorRun {
  protected:
    static double hashes(const std::string& api) {
        Result<HttpResponse> metrics = get(api + "/metrics");
        return metrics ? metric(metrics->body, "varnholt_miner_hashes_total") : -1;
    }
    static std::string health(const std::string& api) {
        Result<HttpResponse> answer = get(api + "/healthz");
        return answer ? std::to_string(answer->status) + " " + answer->body : "none";
    }
    static double paused_metric(const std::string& api) {
        Result<HttpResponse> metrics = get(api + "/metrics");
        return metrics ? metric(metrics->body, "varnholt_miner_paused") : -1;
    }
};

// Paused, the hash count stands still within a second, the job is kept,
// the service stays healthy and says it is paused; again, mining goes on.
TEST_F(PauseEndToEnd, Sigusr2PausesMiningWithItsJobKeptAndAgainResumes) {
    auto pool = start_pool({"--share-target", NEVER, "--block-target", NEVER});
    auto miner = start_miner(miner_options(pool.url(), {"--api-listen", "127.0.0.1:0"}));
    const std::string api = api_url(*miner);
    ASSERT_TRUE(miner->wait_for_out("new work: height=1 ", 30s)) << miner->out();
    EXPECT_EQ(health(api), "200 ok\n");
    const auto mining = std::chrono::steady_clock::now();
    while (hashes(api) <= 0 && std::chrono::steady_clock::now() - mining < 30s)
        std::this_thread::sleep_for(100ms);
    miner->send_signal(SIGUSR2);
    ASSERT_TRUE(miner->wait_for_out("mining: paused (SIGUSR2)\n", 30s)) << miner->out();
    std::this_thread::sleep_for(1s);
    const double paused_at = hashes(api);
    std::this_thread::sleep_for(2s);
    EXPECT_GT(paused_at, 0);
    EXPECT_EQ(hashes(api), paused_at) << "no hashing while paused";
    EXPECT_EQ(paused_metric(api), 1);
    EXPECT_EQ(health(api), "200 ok (paused)\n");
    EXPECT_EQ(count_of(miner->out(), "new work: "), 1u) << "the job is kept";

    miner->send_signal(SIGUSR2);
    ASSERT_TRUE(miner->wait_for_out("mining: resumed\n", 30s)) << miner->out();
    const auto resumed = std::chrono::steady_clock::now();
    while (hashes(api) <= paused_at && std::chrono::steady_clock::now() - resumed < 30s)
        std::this_thread::sleep_for(100ms);
    EXPECT_GT(hashes(api), paused_at);
    EXPECT_EQ(paused_metric(api), 0);
    EXPECT_EQ(health(api), "200 ok\n");
    EXPECT_EQ(count_of(miner->out(), "new work: "), 1u);
    EXPECT_EQ(miner->stop(), 0);
    EXPECT_EQ(count_of(miner->out(), "mining: "), 2u) << miner->out();
}

// The mode the miner gives the terminal while it runs: no line editing and
// no echo, but Ctrl-C still signals.
void expect_keys_mode(const termios& mode) {
    EXPECT_EQ(mode.c_lflag & ICANON, 0u);
    EXPECT_EQ(mode.c_lflag & ECHO, 0u);
    EXPECT_NE(mode.c_lflag & ISIG, 0u);
}

void expect_mode_given_back(const termios& mode) {
    EXPECT_NE(mode.c_lflag & ICANON, 0u);
    EXPECT_NE(mode.c_lflag & ECHO, 0u);
}

std::vector<std::string> terminal_miner(const std::string& pool_url) {
    std::vector<std::string> command = {"/usr/bin/env",
                                        "TSAN_OPTIONS=halt_on_error=1:report_thread_leaks=0"};
    for (std::string& part : miner_command(miner_options(pool_url)))
        command.push_back(std::move(part));
    return command;
}

// Each key at a terminal, then the orderly stop, which gives the terminal
// its mode back.
TEST_F(PauseEndToEnd, KeysAtATerminalAndTheModeGivenBackAtTheStop) {
    auto pool = start_pool({"--share-target", ONE_IN_64, "--block-target", NEVER});
    TerminalProcess miner(terminal_miner(pool.url()));
    ASSERT_TRUE(miner.wait_for("new work: height=1 ", 30s)) << miner.shown();
    // The keys are read once start-up is done, just after the api and cpu lines.
    ASSERT_TRUE(miner.wait_for("cpu: tier=", 30s)) << miner.shown();
    const auto read_keys = std::chrono::steady_clock::now();
    while ((miner.mode().c_lflag & ICANON) != 0 &&
           std::chrono::steady_clock::now() - read_keys < 10s)
        std::this_thread::sleep_for(20ms);
    expect_keys_mode(miner.mode());
    const std::pair<std::string, std::vector<std::string>> keys[] = {
        {"?", {"keys: h thread rates, s summary, p pause, r resume, ? these keys"}},
        {"h", {"threads: tier=", "thread 0: ", "thread 1: "}},
        {"s", {"summary: uptime="}},
        {"p", {"mining: paused (key p)"}},
        {"r", {"mining: resumed"}},
    };
    for (const auto& [key, lines] : keys) {
        miner.type(key);
        for (const std::string& line : lines)
            EXPECT_TRUE(miner.wait_for(line, 30s)) << key << ": " << miner.shown();
    }
    miner.send_signal(SIGTERM);
    EXPECT_EQ(miner.wait_for_exit(30s), 0) << miner.shown();
    expect_mode_given_back(miner.mode());
}

// The second stop signal ends the process at once, its mode given back too.
TEST_F(PauseEndToEnd, ASecondSignalGivesTheTerminalItsModeBackToo) {
    auto pool = start_pool(
        {"--share-target", NEVER, "--block-target", ONE_IN_4, "--submit-delay-ms", "60000"});
    TerminalProcess miner(terminal_miner(pool.url()));
    ASSERT_TRUE(miner.wait_for("BLOCK FOUND: ", SLOW_STEP)) << miner.shown();
    expect_keys_mode(miner.mode());
    miner.send_signal(SIGTERM);
    std::this_thread::sleep_for(1s);
    miner.send_signal(SIGTERM);
    EXPECT_EQ(miner.wait_for_exit(30s), 128 + SIGTERM) << miner.shown();
    expect_mode_given_back(miner.mode());
}

}  // namespace
}  // namespace varnholt
