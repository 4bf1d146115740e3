// Pausing and resuming a running miner: by SIGUSR2 for scripts, and by the
// keys of an operator at a terminal, with the terminal's mode given back on
// the way out, and the keys kept through the shell's job control.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <fstream>
#include <regex>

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

// Until the miner has taken the terminal for its keys (it does so once
// start-up's lines are out), or a time-out.
bool wait_for_keys_mode(const TerminalProcess& terminal) {
    const auto started = std::chrono::steady_clock::now();
    while ((terminal.mode().c_lflag & ICANON) != 0) {
        if (std::chrono::steady_clock::now() - started > 30s)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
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
    EXPECT_TRUE(wait_for_keys_mode(miner));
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

// The quit key (Ctrl-\) ends the miner as it ends any program, the mode
// given back first. No core file is written for it here.
TEST_F(PauseEndToEnd, TheQuitKeyGivesTheTerminalItsModeBack) {
    auto pool = start_pool({"--share-target", NEVER, "--block-target", NEVER});
    std::vector<std::string> command = {"/bin/sh", "-c", "ulimit -c 0; exec \"$@\"", "sh"};
    for (std::string& part : terminal_miner(pool.url()))
        command.push_back(std::move(part));
    TerminalProcess miner(command);
    ASSERT_TRUE(miner.wait_for("new work: height=1 ", 30s)) << miner.shown();
    ASSERT_TRUE(wait_for_keys_mode(miner)) << miner.shown();
    miner.type("\x1c");
    EXPECT_EQ(miner.wait_for_exit(30s), 128 + SIGQUIT) << miner.shown();
    expect_mode_given_back(miner.mode());
}

// A process's state letter from /proc ('T' stopped, 'Z' ended, unreaped),
// or 'X' when it is gone.
char process_state(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t name_end = text.rfind(')');
    return name_end == std::string::npos || name_end + 2 >= text.size() ? 'X' : text[name_end + 2];
}

// Each word in single quotes, a quote in it as '\''; appended in place
// (GCC 12 for arm64 takes "'" + a temporary for an overflow).
std::string shell_quoted(const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& word : words) {
        line += '\'';
        for (const char c : word) {
            if (c == '\'')
                line += "'\\''";
            else
                line += c;
        }
        line += "' ";
    }
    return line;
}

// Killed, if still there, as it goes: the shell's job outlives the shell.
struct KilledAtTheEnd {
    pid_t pid = -1;
    ~KilledAtTheEnd() {
        if (pid > 0)
            (void)::kill(pid, SIGKILL);
    }
};

// At an interactive shell: suspended (Ctrl-Z) and sent to the background,
// the miner mines on while the operator types at the shell, which has the
// terminal; brought back (fg), its keys work again without Enter, and so
// after a stop from outside; in the background once more, SIGTERM ends it
// in order.
TEST_F(PauseEndToEnd, TheKeysFollowTheShellsJobControl) {
    auto pool = start_pool({"--share-target", NEVER, "--block-target", NEVER});
    TerminalProcess shell({"/bin/bash", "--norc", "--noprofile", "-i"});
    shell.type(shell_quoted(terminal_miner(pool.url())) + "\n");
    ASSERT_TRUE(shell.wait_for("new work: height=1 ", 30s)) << shell.shown();
    ASSERT_TRUE(wait_for_keys_mode(shell)) << shell.shown();
    shell.type("\x1a");
    ASSERT_TRUE(shell.wait_for("Stopped", 30s)) << shell.shown();
    shell.type("bg; echo \"miner=$!=\"\n");
    std::smatch pid_text;
    ASSERT_TRUE(shell.wait_for("=\r\n", 30s)) << shell.shown();
    const std::string shown = shell.shown();
    ASSERT_TRUE(std::regex_search(shown, pid_text, std::regex(R"(miner=(\d+)=)"))) << shown;
    const KilledAtTheEnd miner{static_cast<pid_t>(std::stoi(pid_text[1]))};

    // What is typed at the shell is the shell's: a miner that read it would
    // be stopped by the terminal.
    shell.type("echo at-the-shell\n");
    ASSERT_TRUE(shell.wait_for("at-the-shell", 30s, 2)) << shell.shown();
    std::this_thread::sleep_for(1s);
    EXPECT_NE(process_state(miner.pid), 'T') << shell.shown();

    shell.type("fg\n");
    ASSERT_TRUE(wait_for_keys_mode(shell)) << shell.shown();
    shell.type("?");
    EXPECT_TRUE(shell.wait_for("keys: h thread rates", 30s)) << shell.shown();

    // Stopped from outside, which the miner cannot see coming: the shell
    // sets its own mode, and fg brings the keys back all the same.
    ASSERT_EQ(::kill(miner.pid, SIGSTOP), 0);
    ASSERT_TRUE(shell.wait_for("Stopped", 30s, 2)) << shell.shown();
    shell.type("fg\n");
    ASSERT_TRUE(wait_for_keys_mode(shell)) << shell.shown();
    shell.type("?");
    EXPECT_TRUE(shell.wait_for("keys: h thread rates", 30s, 2)) << shell.shown();

    shell.type("\x1a");
    ASSERT_TRUE(shell.wait_for("Stopped", 30s, 3)) << shell.shown();
    shell.type("bg\n");
    ASSERT_TRUE(shell.wait_for("bg\r\n", 30s)) << shell.shown();
    std::this_thread::sleep_for(1s);
    ASSERT_EQ(::kill(miner.pid, SIGTERM), 0);
    EXPECT_TRUE(shell.wait_for("summary: ", 30s)) << shell.shown();
    const auto stopping = std::chrono::steady_clock::now();
    while (process_state(miner.pid) != 'Z' && process_state(miner.pid) != 'X' &&
           std::chrono::steady_clock::now() - stopping < 30s)
        std::this_thread::sleep_for(50ms);
    EXPECT_NE(std::string("ZX").find(process_state(miner.pid)), std::string::npos)
        << "still there, in state " << process_state(miner.pid) << ": " << shell.shown();
}

}  // namespace
}  // namespace varnholt
