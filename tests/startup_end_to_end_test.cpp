// Start-up as seen from outside: the checks that end the run before any
// request, and the work request loop while the pool is away or refusing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/end_to_end.hpp"
#include "support/subprocess.hpp"

namespace varnholt {
namespace {

using namespace test;

// Runs the miner as a process of its own against a pool the test starts, and judges it by exit
// status, output and the pool's own log. Bad options must end it with one error line before the
// pool is asked for anything; good ones must keep it asking while the pool is down or refusing.
// The order in which the two are started and stopped is part of what is checked, and where the
// pool's output is read, that happens after its stop. The last test starts no process and searches
// the source tree for the signing seed.
struct StartupFailure {
    const char* name;
    std::vector<std::string> options;
    std::string error;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the type's namespace; a
// failure then shows the case name instead of raw bytes.
void PrintTo(const StartupFailure& c, std::ostream* os) {
    *os << c.name;
}

class StartupFailures : public ::testing::TestWithParam<StartupFailure> {};

TEST_P(StartupFailures, ExitWithStatusOneAndNoRequest) {
    ASSERT_TRUE(pool_port_free());
    auto pool = start_pool({});
    const ProcessOutput run = run_process(miner_command(GetParam().options));
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err, "Error: " + GetParam().error + "\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(pool->stop(), 0);
    // The closing line has "work=" and not "work: ", so it does not count as a request here.
    EXPECT_EQ(count_of(pool->out(), "work: "), 0u) << pool->out();
    EXPECT_NE(pool->out().find("summary: work=0 "), std::string::npos) << pool->out();
}

// The error is compared whole, so the cases also fix the order of the checks:
// user_info_not_allowed gives no address, yet the pool is refused first. In invalid_address,
// substr(1) takes one of 64 characters away, hence the 63.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartupFailures,
    ::testing::Values(
        StartupFailure{"pool_locked",
                       {"--address", ADDRESS, "--node", "http://127.0.0.1:8090"},
                       "pool-locked build — run with --pool-url <pool> --address <hex> (see "
                       "the pool's connect page)"},
        StartupFailure{"not_allowed",
                       {"--pool-url", "http://127.0.0.1.", "--address", ADDRESS},
                       "pool not allowed by this build"},
        StartupFailure{"user_info_not_allowed",
                       {"--pool-url", "http://u@127.0.0.1"},
                       "pool not allowed by this build"},
        StartupFailure{"requires_address",
                       {"--pool-url", "http://127.0.0.1:8090/"},
                       "--pool-url requires --address <hex>"},
        StartupFailure{"invalid_address",
                       {"--pool-url", "http://127.0.0.1", "--address", ADDRESS.substr(1)},
                       "--address invalid: Invalid address length: expected 64 or 72 "
                       "characters, got 63"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

const std::vector<std::string> MINER_OPTIONS = {
    "--pool-url", "http://127.0.0.1", "--address", ADDRESS, "--threads", "1", "--poll-secs", "0"};

TEST(StartupEndToEnd, RetriesEverySecondWhilePoolIsDownThenMines) {
    ASSERT_TRUE(pool_port_free());
    auto miner = start_miner(MINER_OPTIONS);
    ASSERT_TRUE(miner->wait_for_err(" — retrying in 1s\n", 30s, 2)) << miner->err();
    const std::string error_line = line_starting(miner->err(), "fetch_work error: ");
    // The text up to "address=" is 62 characters long, so 65 reaches three characters into the
    // address. The options name no port; 8090 must have been filled in.
    EXPECT_EQ(
        error_line.substr(0, 65),
        "fetch_work error: GET http://127.0.0.1:8090/pool/work?address=" + ADDRESS.substr(0, 3))
        << error_line;
    EXPECT_NE(error_line.find("&worker=cpu-worker&client=cpu&sig="), std::string::npos);
    EXPECT_NE(error_line.find(" failed: "), std::string::npos) << "the client's cause follows";

    // Started only now, so the miner already running has to leave its retry loop by itself.
    auto pool = start_pool({});
    EXPECT_TRUE(miner->wait_for_out("new work: height=1 ", 30s)) << miner->out() << miner->err();
    miner->stop();
    pool->stop();
    EXPECT_NE(line_starting(pool->out(), "work: height=1 "), "") << pool->out();
}

TEST(StartupEndToEnd, RefusingPoolIsReportedWithStatusAndBody) {
    auto pool = start_pool({"--work-status", "503", "--work-body", "busy"});
    auto miner = start_miner(MINER_OPTIONS);
    EXPECT_TRUE(miner->wait_for_err(
        "fetch_work error: GET /pool/work returned 503 Service Unavailable: busy — retrying in "
        "1s\n",
        30s, 2))
        << miner->err();
    miner->stop();
    pool->stop();
}

// A thread count beyond what the machine can start stops the miner with the
// system's reason once the first job is to be mined.
TEST(StartupEndToEnd, ThreadCountThatCannotBeStartedStopsTheMiner) {
    ASSERT_TRUE(pool_port_free());
    auto pool = start_pool({});
    // The largest 64-bit value: it passes option parsing and fails only when threads are started.
    auto miner = start_miner({"--pool-url", "http://127.0.0.1", "--address", ADDRESS, "--threads",
                              "18446744073709551615"});
    EXPECT_TRUE(miner->wait_for_exit(30s)) << miner->out() << miner->err();
    EXPECT_NE(line_starting(miner->err(), "failed to spawn thread: "), "") << miner->err();
    EXPECT_NE(line_starting(miner->out(), "new work: height=1 "), "") << miner->out();
    pool->stop();
}

// The secret seed lives in build trees only: no other file of the checkout holds it.
TEST(SigningSeed, NoFileInTheSourceTreeHoldsIt) {
    const std::string seed = signing_seed_hex();
    ASSERT_EQ(seed.size(), 64u);
    std::string upper = seed;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    namespace fs = std::filesystem;
    const fs::path root = VARNHOLT_SOURCE_DIR;
    // An explicit iterator, since disable_recursion_pending() is a member of it and has to be
    // called before the increment enters the directory.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string name = it->path().filename().string();
        // Build trees, whatever their names, hold the seed on purpose.
        if (it->is_directory() && (name == ".git" || fs::exists(it->path() / "CMakeCache.txt"))) {
            it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file())
            continue;
        std::ifstream file(it->path(), std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        // A failure prints the path and a position, not the seed itself.
        EXPECT_EQ(text.str().find(seed), std::string::npos) << it->path();
        EXPECT_EQ(text.str().find(upper), std::string::npos) << it->path();
    }
}

}  // namespace
}  // namespace varnholt
