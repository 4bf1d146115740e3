// Start-up as seen from outside: the checks that end the run before any
// request, and the work request loop while the pool is away or refusing.
#include <gtest/gtest.h>

#include <sched.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/end_to_end.hpp"
#include "support/subprocess.hpp"

namespace varnholt {
namespace {

using namespace test;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool UNDER_SANITIZER = true;
#else
constexpr bool UNDER_SANITIZER = false;
#endif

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

// The refusal names the one host the build takes.
const std::string NOT_ALLOWED =
    "pool not allowed by this build\n\nCaused by:\n    this build mines only with the pool at "
    "127.0.0.1: --pool-url http://127.0.0.1";

class StartupFailures : public ::testing::TestWithParam<StartupFailure> {};

TEST_P(StartupFailures, ExitWithStatusOneAndNoRequest) {
    ASSERT_TRUE(pool_port_free());
    auto pool = start_pool({});
    // "POOL" at the start of an option stands for the pool's URL.
    std::vector<std::string> options = GetParam().options;
    for (std::string& option : options) {
        if (option.starts_with("POOL"))
            option.replace(0, 4, pool.url());
    }
    const ProcessOutput run = run_process(miner_command(options));
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err, "Error: " + GetParam().error + "\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(pool->stop(), 0);
    EXPECT_EQ(count_of(pool->out(), "work: "), 0u) << pool->out();
    EXPECT_NE(pool->out().find("summary: work=0 "), std::string::npos) << pool->out();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartupFailures,
    ::testing::Values(
        StartupFailure{"pool_locked",
                       {"--address", ADDRESS, "--node", "POOL"},
                       "pool-locked build — run with --pool-url <pool> --address <hex> (see "
                       "the pool's connect page)"},
        StartupFailure{
            "not_allowed", {"--pool-url", "http://127.0.0.1.", "--address", ADDRESS}, NOT_ALLOWED},
        StartupFailure{"user_info_not_allowed", {"--pool-url", "http://u@127.0.0.1"}, NOT_ALLOWED},
        StartupFailure{
            "requires_address", {"--pool-url", "POOL/"}, "--pool-url requires --address <hex>"},
        StartupFailure{"invalid_address",
                       {"--pool-url", "POOL", "--address", ADDRESS.substr(1)},
                       "--address invalid: Invalid address length: expected 64 or 72 "
                       "characters, got 63"},
        StartupFailure{"threads_beyond_the_limit",
                       {"--pool-url", "POOL", "--address", ADDRESS, "--threads", "4097"},
                       "--threads 4097 is more than the 4096 mining threads this miner can run"},
        StartupFailure{
            "threads_of_the_largest_count",
            {"--pool-url", "POOL", "--address", ADDRESS, "--threads", "18446744073709551615"},
            "--threads 18446744073709551615 is more than the 4096 mining threads this "
            "miner can run"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

std::vector<std::string> miner_options(const std::string& pool_url) {
    return {"--pool-url", pool_url, "--address", ADDRESS, "--threads", "1", "--poll-secs", "0"};
}

TEST(StartupEndToEnd, RetriesEverySecondWhilePoolIsDownThenMines) {
    ASSERT_TRUE(pool_port_free());
    PoolToCome to_come;
    auto miner = start_miner(miner_options(to_come.url()));
    ASSERT_TRUE(miner->wait_for_err(" — retrying in 1s\n", 30s, 2)) << miner->err();
    const std::string error_line = line_starting(miner->err(), "fetch_work error: ");
    const std::string request = "fetch_work error: GET " + to_come.url() + "/pool/work?address=";
    EXPECT_EQ(error_line.substr(0, request.size() + 3), request + ADDRESS.substr(0, 3))
        << error_line;
    EXPECT_NE(error_line.find("&worker=cpu-worker&client=cpu&sig="), std::string::npos);
    EXPECT_NE(error_line.find(" failed: "), std::string::npos) << "the client's cause follows";

    auto pool = to_come.start({});
    EXPECT_TRUE(miner->wait_for_out("new work: height=1 ", 30s)) << miner->out() << miner->err();
    miner->stop();
    pool->stop();
    EXPECT_NE(line_starting(pool->out(), "work: height=1 "), "") << pool->out();
}

TEST(StartupEndToEnd, RefusingPoolIsReportedWithStatusAndBody) {
    auto pool = start_pool({"--work-status", "503", "--work-body", "busy"});
    auto miner = start_miner(miner_options(pool.url()));
    EXPECT_TRUE(miner->wait_for_err(
        "fetch_work error: GET /pool/work returned 503 Service Unavailable: busy — retrying in "
        "1s\n",
        30s, 2))
        << miner->err();
    miner->stop();
    pool->stop();
}

// A thread count the system refuses (here: too little address space for
// their stacks) is a start-up error that names how many it allowed, before
// any request; not a crash in the first job.
TEST(StartupEndToEnd, ThreadCountThatTheSystemRefusesIsAStartUpError) {
    if (UNDER_SANITIZER)
        GTEST_SKIP() << "a sanitizer reserves more address space than the limit";
    if (!MINER_EMULATOR.empty())
        GTEST_SKIP() << "the emulator reserves the guest's address space";
    ASSERT_TRUE(pool_port_free());
    auto pool = start_pool({});
    std::vector<std::string> command =
        miner_command({"--pool-url", pool.url(), "--address", ADDRESS, "--threads", "2000"});
    command.insert(command.begin(), {"/usr/bin/prlimit", "--as=1073741824", "--"});
    const ProcessOutput run = run_process(command);
    EXPECT_EQ(run.exit_status, 1) << run.err;
    EXPECT_EQ(line_starting(run.err, "Error: "), "Error: cannot run 2000 mining threads")
        << run.err;
    EXPECT_NE(run.err.find("\nCaused by:\n    0: the system started "), std::string::npos)
        << run.err;
    EXPECT_EQ(line_starting(run.out, "new work: "), "") << run.out;
    EXPECT_EQ(pool->stop(), 0);
    EXPECT_EQ(count_of(pool->out(), "work: "), 0u) << pool->out();
}

// A poll period too long for the clock ("polling off") waits as long as the
// clock can: one work request, and its retry line shows the value as given.
TEST(StartupEndToEnd, ALongPollPeriodNeverFloodsThePool) {
    auto pool = start_pool({"--work-status", "503", "--work-body", "busy"});
    const std::vector<std::string> periods = {"18446744073709551615", "10000000000"};
    std::vector<std::unique_ptr<RunningProcess>> miners;
    for (const std::string& poll_secs : periods) {
        miners.push_back(start_miner({"--pool-url", pool.url(), "--address", ADDRESS, "--threads",
                                      "1", "--poll-secs", poll_secs}));
    }
    for (std::size_t i = 0; i < periods.size(); ++i) {
        EXPECT_TRUE(miners[i]->wait_for_err(" — retrying in " + periods[i] + "s\n", 30s))
            << miners[i]->err();
    }
    std::this_thread::sleep_for(3s);
    for (std::size_t i = 0; i < periods.size(); ++i) {
        EXPECT_EQ(count_of(miners[i]->err(), "fetch_work error: "), 1u) << periods[i];
        EXPECT_EQ(miners[i]->stop(), 0) << "the wait ends at the stop";
    }
    pool->stop();
}

// What the command line asks for and the miner does not do is said at start:
// a scheme, port and path of --pool-url that no request uses, and threads
// beyond the processors. Both lines come before any request.
TEST(StartupEndToEnd, StartLinesSayWhatTheCommandLineDoesNotDo) {
    ASSERT_TRUE(pool_port_free());
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    const std::string threads = std::to_string(CPU_COUNT(&allowed) + 1);
    // A build of a fixed pool port uses no other; one that takes the port
    // from --pool-url uses the one named, which nothing answers on here.
    const RefusingPort refusing;
    const bool port_from_url = build_settings::POOL_PORT == 0;
    const std::string named_port = port_from_url ? std::to_string(refusing.port()) : "443";
    auto miner = start_miner({"--pool-url", "https://127.0.0.1:" + named_port + "/pool",
                              "--address", ADDRESS, "--threads", threads, "--poll-secs", "0"});
    ASSERT_TRUE(miner->wait_for_err("fetch_work error: ", 30s)) << miner->err();
    EXPECT_EQ(line_starting(miner->out(), "pool: "),
              port_from_url ? "pool: requests go to " + refusing.base_url() +
                                  " over plain HTTP; the scheme https and path /pool of "
                                  "--pool-url are not used"
                            : "pool: requests go to http://127.0.0.1:8090 over plain HTTP; the "
                              "scheme https, port 443 and path /pool of --pool-url are not used");
    EXPECT_EQ(line_starting(miner->out(), "threads: ").substr(0, 10 + threads.size()),
              "threads: " + threads + " ")
        << miner->out();
    EXPECT_NE(line_starting(miner->out(), "threads: ").find(" add no speed"), std::string::npos);
    EXPECT_EQ(miner->stop(), 0);

    const std::uint16_t requested_port =
        port_from_url ? refusing.port() : build_settings::POOL_PORT;
    miner = start_miner({"--pool-url", pool_url(requested_port) + "/", "--address", ADDRESS,
                         "--threads", "1", "--poll-secs", "0"});
    ASSERT_TRUE(miner->wait_for_err("fetch_work error: ", 30s)) << miner->err();
    EXPECT_EQ(line_starting(miner->out(), "pool: "), "") << "the URL says what is done";
    EXPECT_EQ(line_starting(miner->out(), "threads: "), "");
    EXPECT_EQ(miner->stop(), 0);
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
