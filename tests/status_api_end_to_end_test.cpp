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

class StatusApiEndToEnd : public OperatorRun {
  protected:
    // The shares of every payee that ended with `result`.
    static double shares(const std::string& text, const std::string& result) {
        return metric_sum(text, "varnholt_miner_shares_total", {"result=\"" + result + "\""});
    }

    struct Views {
        std::string metrics;
        std::string summary;
    };
    // The metrics text and the JSON summary, read together once every share
    // the pool answered has its answer counted and nothing has changed for
    // a second (60 s at most).
    static Views settled_views(const std::string& api, RunningProcess& pool) {
        Views views;
        double settled_at = -1;
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            Result<HttpResponse> metrics = get(api + "/metrics");
            Result<HttpResponse> summary = get(api + "/summary");
            EXPECT_TRUE(metrics && summary);
            if (!metrics || !summary)
                return views;
            views = {metrics->body, summary->body};
            const double answered = shares(views.metrics, "accepted") +
                                    shares(views.metrics, "rejected") +
                                    shares(views.metrics, "failed");
            const auto at_pool = static_cast<double>(count_of(pool.out(), "share: "));
            if (answered == at_pool && answered == settled_at)
                break;
            settled_at = answered == at_pool ? answered : -1;
            std::this_thread::sleep_for(1s);
        }
        return views;
    }
};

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
    for (const char* series :
         {"varnholt_miner_threads",
          "varnholt_miner_hashes_total",
          "varnholt_miner_hashrate",
          "varnholt_miner_thread_hashes_total{thread=\"0\"}",
          "varnholt_miner_thread_hashes_total{thread=\"1\"}",
          "varnholt_miner_shares_total{result=\"dropped\",payee=\"user\"}",
          "varnholt_miner_shares_total{result=\"accepted\",payee=\"developer\"}",
          "varnholt_miner_hits_total{kind=\"share\",payee=\"developer\"}",
          "varnholt_miner_blocks_total{result=\"failed\",payee=\"user\"}",
          "varnholt_miner_blocks_total{result=\"unconfirmed\",payee=\"developer\"}",
          "varnholt_miner_jobs_total{payee=\"developer\"}",
          "varnholt_miner_job_seconds_total{payee=\"developer\"}",
          "varnholt_miner_stale_jobs_total",
          "varnholt_miner_work_errors_total",
          "varnholt_miner_height",
          "varnholt_miner_last_work_timestamp_seconds",
          "varnholt_miner_start_time_seconds",
          "varnholt_miner_pool_request_duration_seconds_bucket{route=\"longpoll\",le=\"+Inf\"}",
          "varnholt_miner_pool_request_duration_seconds_bucket{route=\"block\",le=\"0.005\"}",
          "varnholt_miner_pool_request_duration_seconds_sum{route=\"share\"}",
          "varnholt_miner_pool_request_duration_seconds_count{route=\"heartbeat\"}",
          "varnholt_miner_pool_requests_total{route=\"work\",class=\"2xx\"}",
          "varnholt_miner_pool_requests_total{route=\"block\",class=\"error\"}",
          "varnholt_miner_expected_shares_total",
          "varnholt_miner_expected_blocks_total",
          "process_cpu_seconds_total",
          "process_resident_memory_bytes",
          "process_virtual_memory_bytes",
          "process_open_fds",
          "process_max_fds",
          "process_start_time_seconds"})
        EXPECT_GE(metric(first->body, series), 0) << series << "\n" << first->body;
    EXPECT_EQ(metric(first->body, "varnholt_miner_thread_hashes_total{thread=\"2\"}"), -1)
        << "one series a mining thread";
    EXPECT_EQ(metric(first->body, "varnholt_miner_last_share_accepted_timestamp_seconds"), 0)
        << "no share yet";
    EXPECT_EQ(metric(first->body, "varnholt_miner_paused"), 0);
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
    const std::string text = settled_views(api, *pool.process).metrics;
    const std::string pool_out = pool->out();
    EXPECT_EQ(shares(text, "accepted"), count_of(pool_out, " answer=200")) << text << pool_out;
    EXPECT_EQ(shares(text, "rejected"), count_of(pool_out, " answer=400"));
    EXPECT_GE(count_of(pool_out, " answer=400"), 3u);
    EXPECT_EQ(shares(text, "failed"), 0);
    EXPECT_EQ(shares(text, "dropped"), 0);
    // The second job may be the developer's, once the first ran past the warm-up.
    EXPECT_EQ(metric_sum(text, "varnholt_miner_jobs_total"), 2);
    // Every nonce begun is some thread's: the threads' counts sum to the
    // run's, each thread having mined.
    EXPECT_EQ(metric_sum(text, "varnholt_miner_thread_hashes_total"),
              metric(text, "varnholt_miner_hashes_total"));
    EXPECT_GT(metric(text, "varnholt_miner_thread_hashes_total{thread=\"0\"}"), 0);
    EXPECT_GT(metric(text, "varnholt_miner_thread_hashes_total{thread=\"1\"}"), 0);
    const double last_accepted =
        metric(text, "varnholt_miner_last_share_accepted_timestamp_seconds");
    EXPECT_GE(last_accepted, metric(text, "varnholt_miner_start_time_seconds"));
    EXPECT_LE(last_accepted, metric(text, "varnholt_miner_last_work_timestamp_seconds") + 60);
    EXPECT_EQ(metric(text, "varnholt_miner_paused"), 0);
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
    EXPECT_EQ(json["shares"]["rejected"].get<double>(), shares(text, "rejected"));
    EXPECT_EQ(json["address"], ADDRESS);
    EXPECT_EQ(json["worker"], "cpu-worker");
    EXPECT_EQ(json["threads"], 2);
    EXPECT_EQ(json["tier"], std::string(tier_name(kernel.tier)));
    EXPECT_EQ(json["kernel"], std::string(kernel.name));
    EXPECT_EQ(json["lanes"], kernel.lanes);
    EXPECT_EQ(json["stale_jobs"], 1);
    EXPECT_TRUE(json["last_work_age_s"].is_number());
    EXPECT_TRUE(json["last_share_accepted_age_s"].is_number());
    EXPECT_EQ(json["paused"], false);
    ASSERT_EQ(json["per_thread"].size(), 2u);
    for (const nlohmann::json& thread : json["per_thread"])
        EXPECT_TRUE(thread["hashrate_10s"].is_number_unsigned()) << thread;
    for (const char* key : {"10s", "60s", "15m"})
        EXPECT_TRUE(json["hashrate"][key].is_number_unsigned()) << key;

    // A turned-away share is one line on standard error, at most one per 10 s.
    EXPECT_TRUE(
        miner->err().starts_with("share: pool rejected (status 400 Bad Request): stale share"))
        << miner->err();
    EXPECT_EQ(miner->stop(), 0);
}

// The pool holds every share 300 ms, refuses the long-poll with a 400 and
// drops the first work request: the share route's times all lie above the
// 0.25 s bound, with a median of at least 300 ms over the last minute, one
// request for each share the pool answered; the long-poll's refusals count
// 4xx, the dropped work request counts error.
TEST_F(StatusApiEndToEnd, PoolRequestsTimedAndClassedByRoute) {
    auto pool =
        start_pool({"--share-target", ONE_IN_64, "--block-target", NEVER, "--share-delay-ms", "300",
                    "--longpoll-status", "400", "--drop-work", "1"});
    auto miner = start_miner(miner_options(pool.url(), {"--api-listen", "127.0.0.1:0"}));
    const std::string api = api_url(*miner);
    ASSERT_TRUE(pool->wait_for_out("share: valid", SLOW_STEP, 4)) << pool->out();

    const std::string share = "{route=\"share\"";
    const std::string histogram = "varnholt_miner_pool_request_duration_seconds";
    const std::string requests = "varnholt_miner_pool_requests_total";
    std::string text;
    // The pool logs a share before its delayed answer; a share's time is
    // recorded as the answer arrives and its outcome counted just after:
    // the two agree once the miner has caught up with the pool's four.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        Result<HttpResponse> metrics = get(api + "/metrics");
        ASSERT_TRUE(metrics);
        text = metrics->body;
        const double accepted =
            metric_sum(text, "varnholt_miner_shares_total", {"result=\"accepted\""});
        if (accepted >= 4 && metric(text, histogram + "_count" + share + "}") == accepted)
            break;
        std::this_thread::sleep_for(100ms);
    }
    const double shares = metric_sum(text, "varnholt_miner_shares_total", {"result=\"accepted\""});
    EXPECT_GE(shares, 4) << text;
    EXPECT_EQ(metric(text, histogram + "_count" + share + "}"), shares) << text;
    EXPECT_EQ(metric(text, requests + share + ",class=\"2xx\"}"), shares) << text;
    EXPECT_EQ(metric(text, histogram + "_bucket" + share + ",le=\"0.25\"}"), 0) << text;
    EXPECT_EQ(metric(text, histogram + "_bucket" + share + ",le=\"+Inf\"}"), shares) << text;
    EXPECT_GE(metric(text, histogram + "_sum" + share + "}"), 0.3 * shares) << text;
    EXPECT_GE(metric(text, requests + "{route=\"longpoll\",class=\"4xx\"}"), 1) << text;
    EXPECT_EQ(metric(text, requests + "{route=\"longpoll\",class=\"2xx\"}"), 0) << text;
    EXPECT_EQ(metric(text, requests + "{route=\"work\",class=\"error\"}"), 1) << text;
    EXPECT_GE(metric(text, requests + "{route=\"work\",class=\"2xx\"}"), 1) << text;
    EXPECT_EQ(metric(text, "varnholt_miner_work_errors_total"), 1) << text;

    Result<HttpResponse> summary = get(api + "/summary");
    ASSERT_TRUE(summary);
    const nlohmann::json pool_json = nlohmann::json::parse(summary->body)["pool"];
    EXPECT_GE(pool_json["share"]["requests"].get<double>(), shares) << pool_json;
    EXPECT_GE(pool_json["share"]["median_ms"].get<double>(), 300) << pool_json;
    EXPECT_GE(pool_json["share"]["p90_ms"].get<double>(),
              pool_json["share"]["median_ms"].get<double>())
        << pool_json;
    EXPECT_TRUE(pool_json["block"]["median_ms"].is_null()) << pool_json;
    EXPECT_EQ(pool_json["block"]["requests"], 0) << pool_json;
    EXPECT_EQ(miner->stop(), 0);
}

// Jobs change every second, so that the warm-up passes quickly and
// developer jobs follow: once every share has its answer, each payee's
// accepted shares are those the pool took for its address, and the metrics
// and the JSON summary tell the same split. The user's address is one of
// its own, since the test address is the build's developer address.
TEST_F(StatusApiEndToEnd, ThePayeeSplitIsThePoolsByAddress) {
    // One nonce in 16 a share: a developer job of a second, or less when the
    // height moves early in it, still finds some on a slow, busy machine.
    auto pool =
        start_pool({"--advance-secs", "1", "--share-target", ONE_IN_16, "--block-target", NEVER});
    const std::string user = std::string(64, 'c');
    auto miner = start_miner({"--pool-url", pool.url(), "--address", user, "--threads", "2",
                              "--poll-secs", "1", "--api-listen", "127.0.0.1:0"});
    const std::string api = api_url(*miner);
    ASSERT_TRUE(miner->wait_for_out("dev-fee: developer job done after ", 90s)) << miner->out();
    // Every share of the developer's job has its answer before the pool
    // stops taking shares: one in flight then would be judged by the new
    // target (and turned down, though answered 200).
    const auto developer_shares_ended = [&api] {
        const std::string text = get(api + "/metrics")->body;
        return metric_sum(text, "varnholt_miner_shares_total", {"payee=\"developer\""}) ==
               metric(text, "varnholt_miner_hits_total{kind=\"share\",payee=\"developer\"}");
    };
    const auto ended_by = std::chrono::steady_clock::now() + 30s;
    while (!developer_shares_ended() && std::chrono::steady_clock::now() < ended_by)
        std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(pool_control("/test/share-target?hex=" + NEVER, pool.url()));
    const std::string dev = developer_address_text();
    const auto [text, summary] = settled_views(api, *pool.process);
    const std::string pool_out = pool->out();
    const auto accepted = [&text](const char* payee) {
        return metric(text, "varnholt_miner_shares_total{result=\"accepted\",payee=\"" +
                                std::string(payee) + "\"}");
    };
    EXPECT_EQ(accepted("developer"),
              lines_with(pool_out, "share: valid ", {" address=" + dev + " ", " answer=200"}))
        << text << pool_out;
    // The user's shares in flight when the target changed are turned down
    // by the pool, answered 200 all the same.
    EXPECT_EQ(accepted("user"),
              count_of(pool_out, " answer=200") -
                  lines_with(pool_out, "share: valid ", {" address=" + dev + " "}))
        << pool_out;
    EXPECT_GT(lines_with(pool_out, "share: valid ", {" address=" + user + " "}), 0u);
    EXPECT_GT(accepted("developer"), 0) << "a developer job of a second finds shares";
    EXPECT_GE(metric(text, "varnholt_miner_hits_total{kind=\"share\",payee=\"developer\"}"),
              accepted("developer"));
    EXPECT_GE(metric(text, "varnholt_miner_jobs_total{payee=\"developer\"}"), 1);
    const double developer_seconds =
        metric(text, "varnholt_miner_job_seconds_total{payee=\"developer\"}");
    const double user_seconds = metric(text, "varnholt_miner_job_seconds_total{payee=\"user\"}");
    EXPECT_GT(developer_seconds, 0);
    EXPECT_GT(user_seconds, developer_seconds) << "the warm-up is the user's";

    const nlohmann::json json = nlohmann::json::parse(summary);
    EXPECT_EQ(json["payees"]["developer"]["shares"]["accepted"].get<double>(),
              accepted("developer"));
    EXPECT_EQ(json["payees"]["user"]["shares"]["accepted"].get<double>(), accepted("user"));
    EXPECT_EQ(json["shares"]["accepted"].get<double>(), accepted("developer") + accepted("user"));
    const double share = json["developer_job_time_share"].get<double>();
    EXPECT_GT(share, 0.0);
    EXPECT_LT(share, 0.5);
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
    EXPECT_EQ(shares(metrics->body, "failed"), 0) << miner.err();
    crowd.clear();
    EXPECT_EQ(miner.stop(), 0);
}

}  // namespace
}  // namespace varnholt
