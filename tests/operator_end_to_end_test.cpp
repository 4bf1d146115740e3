// What the operator of a running miner sees and does: the status API against
// the pool's own counts, the summary on SIGUSR1, the orderly stop on SIGTERM,
// SIGINT and SIGHUP (a block answer in flight included), and the service
// manager's messages.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "core/simd_mining/kernel_choice.hpp"
#include "support/end_to_end.hpp"
#include "support/http_test.hpp"
#include "support/raw_connection.hpp"
#include "support/subprocess.hpp"
#include "support/thread_names.hpp"
#include "varnholt/build_settings.hpp"

namespace varnholt {
namespace {

using namespace test;

const std::string NEVER = std::string(64, '0');
const std::string ONE_IN_64 = "04" + std::string(62, '0');
const std::string ONE_IN_4 = "4" + std::string(63, '0');

std::vector<std::string> miner_options(const std::string& pool_url,
                                       std::vector<std::string> extra = {}) {
    std::vector<std::string> options = {"--pool-url", pool_url, "--address",   ADDRESS,
                                        "--threads",  "2",      "--poll-secs", "1"};
    options.insert(options.end(), extra.begin(), extra.end());
    return options;
}

// The value of one series of the metrics text, or -1 when it is missing.
double metric(const std::string& text, const std::string& series) {
    const std::string line = line_starting(text, series + " ");
    return line.empty() ? -1 : std::stod(line.substr(series.size() + 1));
}

class OperatorEndToEnd : public HttpTest {
  protected:
    void SetUp() override { ASSERT_TRUE(pool_port_free()); }

    // The status API's base URL, from the miner's own line.
    static std::string api_url(RunningProcess& miner) {
        EXPECT_TRUE(miner.wait_for_out("api: listening on http://127.0.0.1:", 30s)) << miner.out();
        const std::string line = line_starting(miner.out(), "api: listening on ");
        return line.substr(std::string("api: listening on ").size());
    }

    static Result<HttpResponse> get(const std::string& url) {
        return HttpClient::make(5s)->get(url);
    }
};

// Some shares are turned away; once the miner has moved on to a job without
// shares and every share has its answer, the API's counts are the pool's.
TEST_F(OperatorEndToEnd, StatusApiCountsEqualThePools) {
    auto pool = start_pool(
        {"--share-target", ONE_IN_64, "--block-target", NEVER, "--reject-shares-every", "3"});
    auto miner = start_miner(miner_options(pool.url(), {"--api-listen", "127.0.0.1:0"}));
    const std::string api = api_url(*miner);

    // Every series is there from the start.
    Result<HttpResponse> first = get(api + "/metrics");
    ASSERT_TRUE(first) << first.error().full();
    EXPECT_EQ(first->status, 200);
    EXPECT_EQ(first->content_type, "text/plain; version=0.0.4; charset=utf-8");
    for (const char* series :
         {"varnholt_miner_threads", "varnholt_miner_hashes_total", "varnholt_miner_hashrate",
          "varnholt_miner_shares_total{result=\"dropped\"}",
          "varnholt_miner_blocks_total{result=\"failed\"}",
          "varnholt_miner_blocks_total{result=\"unconfirmed\"}",
          "varnholt_miner_jobs_total{address=\"developer\"}", "varnholt_miner_stale_jobs_total",
          "varnholt_miner_work_errors_total", "varnholt_miner_height",
          "varnholt_miner_last_work_timestamp_seconds", "varnholt_miner_start_time_seconds"})
        EXPECT_GE(metric(first->body, series), 0) << series << "\n" << first->body;

    ASSERT_TRUE(pool->wait_for_out("share: valid", SLOW_STEP, 9)) << pool->out();
    ASSERT_TRUE(pool_control("/test/share-target?hex=" + NEVER, pool.url()));
    ASSERT_TRUE(pool_control("/test/height?height=2", pool.url()));
    ASSERT_TRUE(miner->wait_for_out("new work: height=2 ", 30s)) << miner->out();
    // The old job's hits all went to the sender before the new job began,
    // and the new job has none: once every share has its answer and nothing
    // more arrives for a second, the counts are final on both sides.
    std::string text;
    double settled_at = -1;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        Result<HttpResponse> metrics = get(api + "/metrics");
        ASSERT_TRUE(metrics);
        text = metrics->body;
        const double answered = metric(text, "varnholt_miner_shares_total{result=\"accepted\"}") +
                                metric(text, "varnholt_miner_shares_total{result=\"rejected\"}") +
                                metric(text, "varnholt_miner_shares_total{result=\"failed\"}");
        const auto at_pool = static_cast<double>(count_of(pool->out(), "share: "));
        if (answered == at_pool && answered == settled_at)
            break;
        settled_at = answered == at_pool ? answered : -1;
        std::this_thread::sleep_for(1s);
    }
    const std::string pool_out = pool->out();
    EXPECT_EQ(metric(text, "varnholt_miner_shares_total{result=\"accepted\"}"),
              count_of(pool_out, " answer=200"))
        << text << pool_out;
    EXPECT_EQ(metric(text, "varnholt_miner_shares_total{result=\"rejected\"}"),
              count_of(pool_out, " answer=400"));
    EXPECT_GE(count_of(pool_out, " answer=400"), 3u);
    EXPECT_EQ(metric(text, "varnholt_miner_shares_total{result=\"failed\"}"), 0);
    EXPECT_EQ(metric(text, "varnholt_miner_shares_total{result=\"dropped\"}"), 0);
    // The second job may be the developer's, once the first ran past the warm-up.
    EXPECT_EQ(metric(text, "varnholt_miner_jobs_total{address=\"user\"}") +
                  metric(text, "varnholt_miner_jobs_total{address=\"developer\"}"),
              2);
    EXPECT_EQ(metric(text, "varnholt_miner_stale_jobs_total"), 1);
    EXPECT_EQ(metric(text, "varnholt_miner_height"), 2);
    EXPECT_EQ(metric(text, "varnholt_miner_threads"), 2);
    EXPECT_GT(metric(text, "varnholt_miner_hashes_total"), 0);
    EXPECT_GT(metric(text, "varnholt_miner_last_work_timestamp_seconds"), 1e9);
    // The tier and kernel that this processor's self-check chooses.
    const HashingKernel& kernel = *kernel_choice().kernel;
    EXPECT_NE(
        text.find("varnholt_miner_info{version=\"" + std::string(build_settings::PROGRAM_VERSION) +
                  "\",tier=\"" + std::string(tier_name(kernel.tier)) + "\",kernel=\"" +
                  std::string(kernel.name) + "\","),
        std::string::npos)
        << text;

    // Prometheus's own checker has nothing to say about the text.
    char folder[] = "/tmp/varnholt-metrics-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string file = std::string(folder) + "/metrics.txt";
    std::ofstream(file) << text;
    const ProcessOutput check =
        run_process({"/bin/sh", "-c", "promtool check metrics < " + file + " 2>&1"});
    std::filesystem::remove_all(folder);
    EXPECT_EQ(check.exit_status, 0) << check.out;
    EXPECT_EQ(check.out, "") << check.out;

    Result<HttpResponse> summary = get(api + "/summary");
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->content_type, "application/json");
    const nlohmann::json json = nlohmann::json::parse(summary->body);
    EXPECT_EQ(json["shares"]["rejected"].get<double>(),
              metric(text, "varnholt_miner_shares_total{result=\"rejected\"}"));
    EXPECT_EQ(json["address"], ADDRESS);
    EXPECT_EQ(json["worker"], "cpu-worker");
    EXPECT_EQ(json["threads"], 2);
    EXPECT_EQ(json["tier"], std::string(tier_name(kernel.tier)));
    EXPECT_EQ(json["kernel"], std::string(kernel.name));
    EXPECT_EQ(json["lanes"], kernel.lanes);
    EXPECT_EQ(json["stale_jobs"], 1);
    EXPECT_TRUE(json["last_work_age_s"].is_number());
    for (const char* key : {"10s", "60s", "15m"})
        EXPECT_TRUE(json["hashrate"][key].is_number_unsigned()) << key;

    Result<HttpResponse> health = get(api + "/healthz");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    EXPECT_EQ(health->body, "ok\n");
    // Nothing can be changed through it.
    Result<HttpResponse> post =
        HttpClient::make(5s)->post_json(api + "/metrics", "{}", BodyHandling::Read);
    ASSERT_TRUE(post);
    EXPECT_NE(post->status, 200);

    // A turned-away share is one line on standard error, at most one per 10 s.
    EXPECT_TRUE(
        miner->err().starts_with("share: pool rejected (status 400 Bad Request): stale share"))
        << miner->err();
    EXPECT_EQ(miner->stop(), 0);
}

// 1,100 idle connections to the status API from a stranger's address, while
// the miner runs under the usual limit of 1,024 descriptors: the liveness
// probe is answered within 2 s throughout, and shares still reach the pool
// with none failed.
TEST_F(OperatorEndToEnd, ApiCrowdLeavesThePoolItsDescriptors) {
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    own.rlim_cur = std::min<rlim_t>(own.rlim_max, 4096);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &own), 0);
    auto pool = start_pool({"--share-target", ONE_IN_4, "--block-target", NEVER});
    std::vector<std::string> command = {"/usr/bin/prlimit", "--nofile=1024:1024", "--"};
    for (std::string& part :
         miner_command(miner_options(pool.url(), {"--api-listen", "127.0.0.1:0"})))
        command.push_back(std::move(part));
    RunningProcess miner(command);
    const std::string api = api_url(miner);
    const auto port = static_cast<std::uint16_t>(std::stoi(api.substr(api.rfind(':') + 1)));
    ASSERT_TRUE(pool->wait_for_out("share: valid", SLOW_STEP)) << pool->out();

    std::vector<std::unique_ptr<RawConnection>> crowd;
    for (int i = 0; i < 1100; ++i) {
        crowd.push_back(std::make_unique<RawConnection>(port, "127.0.0.2"));
        ASSERT_TRUE(crowd.back()->open()) << "connection " << i;
    }
    const std::size_t shares_before = count_of(pool->out(), "share: valid");
    for (int probe = 0; probe < 10; ++probe) {
        RawConnection connection(port);
        ASSERT_TRUE(connection.open());
        const auto asked = std::chrono::steady_clock::now();
        connection.send("GET /healthz HTTP/1.1\r\nHost: miner\r\n\r\n");
        const std::string answer = connection.receive(2s);
        EXPECT_EQ(test::status_line(answer), "HTTP/1.1 200 OK") << answer;
        EXPECT_LE(std::chrono::steady_clock::now() - asked, 2s);
        std::this_thread::sleep_for(500ms);
    }
    EXPECT_TRUE(pool->wait_for_out("share: valid", SLOW_STEP, shares_before + 1)) << pool->out();
    Result<HttpResponse> metrics = get(api + "/metrics");
    ASSERT_TRUE(metrics) << metrics.error().full();
    EXPECT_EQ(metric(metrics->body, "varnholt_miner_shares_total{result=\"failed\"}"), 0)
        << miner.err();
    crowd.clear();
    EXPECT_EQ(miner.stop(), 0);
}

// Nobody reads the miner's output any more (both pipes of one page, full):
// blocks still reach the pool, job after job, the lines wait for the reader
// and arrive once it is back; stalled again, the output does not hold up
// the stop either.
TEST_F(OperatorEndToEnd, AStalledOutputHoldsUpNeitherBlocksNorTheStop) {
    auto pool = start_pool({"--share-target", NEVER, "--block-target", ONE_IN_4});
    auto miner = start_miner(miner_options(pool.url()));
    ASSERT_TRUE(miner->wait_for_out("new work: height=1 ", 30s)) << miner->out();
    miner->stall_output();
    // Every accepted block moves the height: a new job, four more lines.
    ASSERT_TRUE(pool->wait_for_out("block: accepted", SLOW_STEP, 8)) << pool->out();
    const std::size_t accepted = count_of(pool->out(), "block: accepted");
    EXPECT_TRUE(pool->wait_for_out("block: accepted", SLOW_STEP, accepted + 3))
        << "blocks stopped reaching the pool while the output was stalled";
    miner->resume_output();
    EXPECT_TRUE(miner->wait_for_out("submit: pool accepted", 30s, accepted + 3)) << miner->out();

    miner->stall_output();
    const std::size_t more = count_of(pool->out(), "block: accepted");
    ASSERT_TRUE(pool->wait_for_out("block: accepted", SLOW_STEP, more + 8)) << pool->out();
    miner->send_signal(SIGTERM);
    const auto stopping = std::chrono::steady_clock::now();
    EXPECT_EQ(miner->wait_for_exit(30s), 0);
    EXPECT_LE(std::chrono::steady_clock::now() - stopping, 5s);
}

// One mining thread shares its processor with a busy program of normal
// priority, so that it gets almost no time: SIGTERM still ends the miner
// within 5 s, its batch in hand given up.
TEST_F(OperatorEndToEnd, AStarvedMiningThreadStopsInSeconds) {
    auto pool = start_pool({"--share-target", NEVER, "--block-target", NEVER});
    std::vector<std::string> command = {"/usr/bin/taskset", "-c", "0"};
    for (std::string& part :
         miner_command({"--pool-url", pool.url(), "--address", ADDRESS, "--threads", "1"}))
        command.push_back(std::move(part));
    RunningProcess miner(command);
    ASSERT_TRUE(miner.wait_for_out("new work: height=1 ", 30s)) << miner.out();
    RunningProcess busy({"/usr/bin/taskset", "-c", "0", "/bin/sh", "-c", "while :; do :; done"});
    std::this_thread::sleep_for(2s);
    miner.send_signal(SIGTERM);
    const auto stopping = std::chrono::steady_clock::now();
    EXPECT_EQ(miner.wait_for_exit(60s), 0);
    EXPECT_LE(std::chrono::steady_clock::now() - stopping, 5s);
    busy.stop();
    miner.stop();
    EXPECT_NE(last_line_starting(miner.out(), "summary: "), "") << miner.out();
}

// A block's answer is on its way when the stop comes, by SIGTERM, or by a
// closing terminal's SIGHUP, which may come twice (the shell passes its
// hang-up on to its jobs; no operator asked twice): the submission ends with
// the pool's verdict, the summary follows, and the miner exits with 0.
TEST_F(OperatorEndToEnd, TheStopLetsABlockSubmissionFinish) {
    const std::vector<int> stops[] = {{SIGTERM}, {SIGHUP, SIGHUP}};
    for (const std::vector<int>& signals : stops) {
        auto pool = start_pool(
            {"--share-target", NEVER, "--block-target", ONE_IN_4, "--submit-delay-ms", "3000"});
        auto miner = start_miner(miner_options(pool.url()));
        ASSERT_TRUE(miner->wait_for_out("BLOCK FOUND: ", SLOW_STEP)) << miner->out();
        for (std::size_t i = 0; i < signals.size(); ++i) {
            // Two signals sent together could arrive as one.
            if (i > 0)
                std::this_thread::sleep_for(1s);
            miner->send_signal(signals[i]);
        }
        const char* name = strsignal(signals.front());
        EXPECT_EQ(miner->wait_for_exit(30s), 0) << name << "\n" << miner->out() << miner->err();
        miner->stop();
        const std::string out = miner->out();
        const std::string found = line_starting(out, "BLOCK FOUND: ");
        EXPECT_NE(line_starting(out, "submit: pool accepted (status 200 OK): ok (h=1 nonce=" +
                                         field(found, "nonce") + " attempt=1)"),
                  "")
            << name << "\n"
            << out;
        const std::string summary = last_line_starting(out, "summary: ");
        EXPECT_TRUE(out.ends_with(summary + "\n")) << name << "\n" << out;
        EXPECT_NE(summary.find(" blocks accepted=1 "), std::string::npos) << summary;
        pool->stop();
        EXPECT_NE(pool->out().find("block: accepted height=1 nonce=" + field(found, "nonce")),
                  std::string::npos)
            << name;
    }
}

// Each of the stop signals, a closed terminal's SIGHUP among them, ends the
// miner in order: the summary is the last line and the status 0.
TEST_F(OperatorEndToEnd, EveryStopSignalEndsTheRunInOrder) {
    auto pool = start_pool({"--share-target", NEVER, "--block-target", NEVER});
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        auto miner = start_miner(miner_options(pool.url()));
        ASSERT_TRUE(miner->wait_for_out("new work: height=1 ", 30s)) << miner->out();
        miner->send_signal(signal);
        EXPECT_EQ(miner->wait_for_exit(30s), 0) << strsignal(signal) << "\n" << miner->err();
        miner->stop();
        const std::string out = miner->out();
        EXPECT_TRUE(out.ends_with(last_line_starting(out, "summary: ") + "\n"))
            << strsignal(signal) << "\n"
            << out;
        EXPECT_NE(last_line_starting(out, "summary: "), "") << out;
    }
}

// Asked twice, the miner does not wait for the block's answer. (It ends
// without joining its threads, on purpose: ThreadSanitizer builds are told
// not to report that.)
TEST_F(OperatorEndToEnd, ASecondSigtermEndsTheMinerAtOnce) {
    auto pool = start_pool(
        {"--share-target", NEVER, "--block-target", ONE_IN_4, "--submit-delay-ms", "60000"});
    auto miner = start_miner(miner_options(pool.url()),
                             {"TSAN_OPTIONS=halt_on_error=1:report_thread_leaks=0"});
    ASSERT_TRUE(miner->wait_for_out("BLOCK FOUND: ", SLOW_STEP)) << miner->out();
    miner->send_signal(SIGTERM);
    // Two signals sent together could arrive as one.
    std::this_thread::sleep_for(1s);
    miner->send_signal(SIGTERM);
    EXPECT_EQ(miner->wait_for_exit(30s), 128 + SIGTERM);
    EXPECT_EQ(count_of(miner->out(), "summary: "), 0u);
}

TEST_F(OperatorEndToEnd, Sigusr1PrintsTheSummaryAndMiningGoesOn) {
    auto pool = start_pool({"--share-target", ONE_IN_64, "--block-target", NEVER});
    auto miner = start_miner(miner_options(pool.url()));
    ASSERT_TRUE(miner->wait_for_out("new work: height=1 ", 30s));
    ASSERT_TRUE(pool->wait_for_out("share: valid", SLOW_STEP)) << pool->out();
    // A summary of the 60 s beat may come too; the signal's is the one after.
    const std::size_t before = count_of(miner->out(), "summary: ");
    miner->send_signal(SIGUSR1);
    ASSERT_TRUE(miner->wait_for_out("summary: uptime=", 30s, before + 1)) << miner->out();
    const std::string summary = last_line_starting(miner->out(), "summary: ");
    const std::string shape =
        "summary: uptime=*s hashrate 10s/60s/15m=*/*/* H/s shares accepted=* rejected=0 "
        "failed=0 blocks accepted=0 rejected=0 failed=0 unconfirmed=0 held_back=0 jobs=1 "
        "stale=0 shares_dropped=0 work_errors=0 shares_found=* blocks_found=0";
    std::size_t at = 0;
    for (std::size_t piece = 0; piece < shape.size();) {
        const std::size_t star = shape.find('*', piece);
        const std::string literal = shape.substr(piece, star - piece);
        EXPECT_EQ(summary.compare(at, literal.size(), literal), 0) << summary << "\n" << literal;
        at += literal.size();
        if (star == std::string::npos)
            break;
        while (at < summary.size() && std::isdigit(static_cast<unsigned char>(summary[at])))
            ++at;
        piece = star + 1;
    }
    EXPECT_EQ(at, summary.size()) << summary;
    EXPECT_FALSE(miner->wait_for_exit(0s)) << "mining goes on";
    const std::size_t shares = count_of(pool->out(), "share: valid");
    EXPECT_TRUE(pool->wait_for_out("share: valid", SLOW_STEP, shares + 1));
}

// top -H, ps -L and a debugger tell a running miner's threads apart: every
// mining and service thread carries its name.
TEST_F(OperatorEndToEnd, EveryThreadOfARunningMinerCarriesItsName) {
    auto pool = start_pool({"--share-target", ONE_IN_64, "--block-target", NEVER});
    auto miner = start_miner(miner_options(pool.url(), {"--api-listen", "127.0.0.1:0"}));
    (void)api_url(*miner);
    ASSERT_TRUE(miner->wait_for_out("new work: height=1 ", 30s)) << miner->out();
    // A share has come from the job's mining threads: the job is under way.
    ASSERT_TRUE(pool->wait_for_out("share: valid", SLOW_STEP)) << pool->out();
    const std::multiset<std::string> names = thread_names(miner->pid());
    for (const char* name : {"log", "signals", "api", "heartbeat", "longpoll", "shares/0",
                             "shares/7", "tip", "mine/0", "mine/1"})
        EXPECT_EQ(names.count(name), 1u) << name;
    EXPECT_EQ(names.count("mine/2"), 0u) << "two mining threads asked for";
    EXPECT_EQ(miner->stop(), 0) << miner->out();
}

// The service manager's side of the notify protocol: a datagram socket of
// the test's own, with a watchdog of 400 ms. No pool runs: start-up is done
// all the same, and the miner stays healthy while it retries.
TEST_F(OperatorEndToEnd, NotifyProtocolMessages) {
    char folder[] = "/tmp/varnholt-notify-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/notify";
    const int socket_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(socket_fd, 0);
    struct Cleanup {
        int fd;
        std::string folder;
        ~Cleanup() {
            ::close(fd);
            std::filesystem::remove_all(folder);
        }
    } cleanup{socket_fd, folder};
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    timeval timeout{0, 200'000};
    ::setsockopt(socket_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    auto receive_until = [&](const std::string& wanted, std::vector<std::string>& seen) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            char buffer[4096];
            const ssize_t n = ::recv(socket_fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                continue;
            seen.emplace_back(buffer, static_cast<std::size_t>(n));
            if (seen.back().starts_with(wanted))
                return true;
        }
        return false;
    };

    const PoolToCome away;
    auto miner =
        start_miner(miner_options(away.url()), {"NOTIFY_SOCKET=" + path, "WATCHDOG_USEC=400000"});
    std::vector<std::string> seen;
    ASSERT_TRUE(receive_until("READY=1", seen));
    EXPECT_EQ(seen.front(), "READY=1");
    EXPECT_TRUE(receive_until("STATUS=height=0 hashrate=0 H/s", seen));
    EXPECT_TRUE(receive_until("WATCHDOG=1", seen));
    EXPECT_TRUE(miner->wait_for_err("fetch_work error: ", 30s)) << "the pool is away";
    miner->send_signal(SIGTERM);
    EXPECT_TRUE(receive_until("STOPPING=1", seen));
    EXPECT_EQ(miner->wait_for_exit(30s), 0) << miner->err();
}

}  // namespace
}  // namespace varnholt
