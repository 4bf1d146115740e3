// The status API of a running miner against the pool's own counts, and
// under a crowd of idle connections.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "core/simd_mining/kernel_choice.hpp"
#include "support/operator_run.hpp"
#include "support/raw_connection.hpp"
#include "support/subprocess.hpp"
#include "varnholt/build_settings.hpp"

namespace varnholt {
namespace {

using namespace test;

class StatusApiEndToEnd : public OperatorRun {};

// Before any share: every series is there from the start, each view has
// its media type, the liveness probe answers, and nothing can be changed.
TEST_F(StatusApiEndToEnd, EverySeriesAndViewIsThereFromTheStart) {
    auto pool = start_pool({"--share-target", NEVER, "--block-target", NEVER});
    auto miner = start_miner(miner_options(pool.url(), {"--api-listen", "127.0.0.1:0"}));
    const std::string api = api_url(*miner);
    Result<HttpResponse> first = get(api + "/metrics");
    ASSERT_TRUE(first) << first.error().full();
    EXPECT_EQ(first->status, 200);
    EXPECT_EQ(first->content_type, "text/plain; version=0.0.4; charset=utf-8");
    for (const char* series : {"varnholt_miner_threads",
                               "varnholt_miner_hashes_total",
                               "varnholt_miner_hashrate",
                               "varnholt_miner_shares_total{result=\"dropped\"}",
                               "varnholt_miner_blocks_total{result=\"failed\"}",
                               "varnholt_miner_blocks_total{result=\"unconfirmed\"}",
                               "varnholt_miner_jobs_total{address=\"developer\"}",
                               "varnholt_miner_stale_jobs_total",
                               "varnholt_miner_work_errors_total",
                               "varnholt_miner_height",
                               "varnholt_miner_last_work_timestamp_seconds",
                               "varnholt_miner_start_time_seconds",
                               "varnholt_miner_expected_shares_total",
                               "varnholt_miner_expected_blocks_total",
                               "process_cpu_seconds_total",
                               "process_resident_memory_bytes",
                               "process_virtual_memory_bytes",
                               "process_open_fds",
                               "process_max_fds",
                               "process_start_time_seconds"})
        EXPECT_GE(metric(first->body, series), 0) << series << "\n" << first->body;
    // The process's figures are the miner's own, not the test's.
    EXPECT_GE(metric(first->body, "process_open_fds"), 3);
    EXPECT_GT(metric(first->body, "process_resident_memory_bytes"), 0);
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    // The process starts before its counts do (the system's boot time is
    // whole seconds).
    EXPECT_LE(metric(first->body, "process_start_time_seconds"),
              metric(first->body, "varnholt_miner_start_time_seconds") + 1);
    EXPECT_NEAR(metric(first->body, "process_start_time_seconds"), now, 60);

    Result<HttpResponse> summary = get(api + "/summary");
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->content_type, "application/json");
    const nlohmann::json luck = nlohmann::json::parse(summary->body)["luck"];
    EXPECT_EQ(luck["expected_shares"], 0.0) << "no share can be found";
    EXPECT_TRUE(luck["ratio"].is_null());
    EXPECT_TRUE(luck["hour"]["ratio"].is_null());
    Result<HttpResponse> health = get(api + "/healthz");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    EXPECT_EQ(health->body, "ok\n");
    // Nothing can be changed through it.
    Result<HttpResponse> post =
        HttpClient::make(5s)->post_json(api + "/metrics", "{}", BodyHandling::Read);
    ASSERT_TRUE(post);
    EXPECT_NE(post->status, 200);
    EXPECT_EQ(miner->stop(), 0);
}

// Some shares are turned away; once the miner has moved on to a job without
// shares and every share has its answer, the API's counts are the pool's.
TEST_F(StatusApiEndToEnd, StatusApiCountsEqualThePools) {
    auto pool = start_pool(
        {"--share-target", ONE_IN_64, "--block-target", NEVER, "--reject-shares-every", "3"});
    auto miner = start_miner(miner_options(pool.url(), {"--api-listen", "127.0.0.1:0"}));
    const std::string api = api_url(*miner);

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

    // A turned-away share is one line on standard error, at most one per 10 s.
    EXPECT_TRUE(
        miner->err().starts_with("share: pool rejected (status 400 Bad Request): stale share"))
        << miner->err();
    EXPECT_EQ(miner->stop(), 0);
}

// One nonce in 64 is a share: the shares chance promised for the nonces the
// miner tested foretell the pool's own count of valid shares, within what
// chance allows.
TEST_F(StatusApiEndToEnd, ExpectedSharesForetellThePoolsCount) {
    auto pool = start_pool({"--share-target", ONE_IN_64, "--block-target", NEVER});
    auto miner = start_miner(miner_options(pool.url(), {"--api-listen", "127.0.0.1:0"}));
    const std::string api = api_url(*miner);
    ASSERT_TRUE(pool->wait_for_out("share: valid", SLOW_STEP, 60)) << pool->out();
    Result<HttpResponse> metrics = get(api + "/metrics");
    ASSERT_TRUE(metrics);
    const std::string& text = metrics->body;
    // The shares of the nonces tested by now are at the pool a moment later.
    std::this_thread::sleep_for(1s);
    const auto valid = static_cast<double>(count_of(pool->out(), "share: valid"));
    const double expected = metric(text, "varnholt_miner_expected_shares_total");
    EXPECT_LT(std::abs(valid - expected), 4 * std::sqrt(expected) + 2)
        << "expected " << expected << ", the pool counted " << valid << "\n"
        << text;
    EXPECT_EQ(metric(text, "varnholt_miner_expected_blocks_total"), 0) << "no block can be found";
    // Nonces begun count before their batch is hashed, tested after: the
    // difference is at most a batch in each thread's hands.
    const double tested = expected * 64;
    const double begun = metric(text, "varnholt_miner_hashes_total");
    EXPECT_GE(begun, tested);
    EXPECT_LE(begun - tested, 2.0 * static_cast<double>(kernel_choice().kernel->lanes));

    // The run is younger than an hour: its last hour is the whole run.
    Result<HttpResponse> summary = get(api + "/summary");
    ASSERT_TRUE(summary);
    const nlohmann::json luck = nlohmann::json::parse(summary->body)["luck"];
    EXPECT_GE(luck["expected_shares"].get<double>(), expected);
    EXPECT_EQ(luck["hour"]["expected_shares"], luck["expected_shares"]);
    EXPECT_EQ(luck["hour"]["accepted_shares"], luck["accepted_shares"]);
    EXPECT_DOUBLE_EQ(luck["ratio"].get<double>(),
                     luck["accepted_shares"].get<double>() / luck["expected_shares"].get<double>());
    EXPECT_EQ(miner->stop(), 0);
}

// 1,100 idle connections to the status API from a stranger's address, while
// the miner runs under the usual limit of 1,024 descriptors: the liveness
// probe is answered within 2 s throughout, and shares still reach the pool
// with none failed.
TEST_F(StatusApiEndToEnd, ApiCrowdLeavesThePoolItsDescriptors) {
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

}  // namespace
}  // namespace varnholt
