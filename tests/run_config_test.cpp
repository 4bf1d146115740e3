#include "main/app/run_config.hpp"

#include <gtest/gtest.h>

#include "main/app/pool_url_host.hpp"

namespace varnholt {
namespace {

const std::string HOST = "127.0.0.1";
// The pool of a shipped build, whose port is fixed, and of a test build,
// which takes the port from --pool-url.
const OfficialPool POOL{HOST, 8090};
const OfficialPool PORT_FROM_URL{HOST, 0};
const std::string ADDRESS = "91d90a07a739afeba4add28722e7eec855b414fb240162528c77d7a0637b835d";

struct HostCase {
    const char* name;
    std::string url;
    bool allowed;
};

// Test names show the case name, not the bytes of the case.
void PrintTo(const HostCase& c, std::ostream* os) {
    *os << c.name;
}

class PoolUrlHost : public ::testing::TestWithParam<HostCase> {};

TEST_P(PoolUrlHost, OnlyTheOfficialHostPasses) {
    EXPECT_EQ(pool_url_allowed(GetParam().url, HOST), GetParam().allowed) << GetParam().url;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PoolUrlHost,
    ::testing::Values(HostCase{"http", "http://127.0.0.1", true},
                      HostCase{"https_port_path", "https://127.0.0.1:443/pool/", true},
                      HostCase{"trailing_slash", "http://127.0.0.1/", true},
                      HostCase{"query_and_fragment", "http://127.0.0.1?x=1#y", true},
                      HostCase{"any_scheme", "ftp://127.0.0.1", true},
                      HostCase{"second_scheme_ends_host_part", "x://127.0.0.1://other", true},
                      HostCase{"no_scheme", "127.0.0.1", false},
                      HostCase{"user_info", "http://user@127.0.0.1", false},
                      HostCase{"at_sign_after_host", "http://127.0.0.1:8090@evil", false},
                      HostCase{"host_with_dot", "http://127.0.0.1.", false},
                      HostCase{"other_host", "http://127.0.0.2", false},
                      HostCase{"empty_host", "http://", false},
                      HostCase{"case_matters", "http://LOCALHOST", false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(PoolUrlHost, HostIsTakenBytewise) {
    EXPECT_EQ(pool_url_host("https://Pool.Example:8090/x"), "Pool.Example");
    EXPECT_EQ(pool_url_host("a://b://c"), "b");
    EXPECT_EQ(pool_url_host("no scheme"), std::nullopt);
}

// What an allowed --pool-url names and no request uses, said at start so
// that nobody believes the miner talks TLS or another port.
TEST(PoolUrlHost, UnusedPartsAreNamed) {
    const struct {
        OfficialPool pool;
        std::string url;
        std::optional<std::string> line;
    } cases[] = {
        {POOL, "http://127.0.0.1", std::nullopt},
        {POOL, "http://127.0.0.1:8090/", std::nullopt},
        {POOL, "http://127.0.0.1:///", std::nullopt},
        {POOL, "https://127.0.0.1",
         "pool: requests go to http://127.0.0.1:8090 over plain HTTP; the scheme https of "
         "--pool-url is not used"},
        {POOL, "http://127.0.0.1:9000",
         "pool: requests go to http://127.0.0.1:8090 over plain HTTP; the port 9000 of --pool-url "
         "is not used"},
        {POOL, "https://127.0.0.1:443/pool?x=1",
         "pool: requests go to http://127.0.0.1:8090 over plain HTTP; the scheme https, port 443 "
         "and path /pool?x=1 of --pool-url are not used"},
        {POOL, "http://127.0.0.1/\x1b[31m",
         "pool: requests go to http://127.0.0.1:8090 over plain HTTP; the path /\\x1b[31m of "
         "--pool-url is not used"},
        {POOL, "x://127.0.0.1:1://other/path",
         "pool: requests go to http://127.0.0.1:8090 over plain HTTP; the scheme x and port 1 of "
         "--pool-url are not used"},
        // A test build's requests go to the port named, which is thus used.
        {PORT_FROM_URL, "http://127.0.0.1:9000/", std::nullopt},
        {PORT_FROM_URL, "https://127.0.0.1:443/pool?x=1",
         "pool: requests go to http://127.0.0.1:443 over plain HTTP; the scheme https and path "
         "/pool?x=1 of --pool-url are not used"},
    };
    for (const auto& [pool, url, line] : cases) {
        Args args;
        args.pool_url = url;
        args.address = ADDRESS;
        Result<RunConfig> config = make_run_config(args, pool, [] { return std::nullopt; });
        ASSERT_TRUE(config) << url;
        EXPECT_EQ(unused_pool_url_line(*config, url, pool.port), line) << url;
    }
}

TEST(PoolUrlHost, PortIsADecimalFromOneTo65535) {
    const struct {
        std::string url;
        std::optional<std::uint16_t> port;
    } cases[] = {
        {"http://127.0.0.1:8090", 8090},
        {"https://127.0.0.1:1/pool", 1},
        {"http://127.0.0.1:65535?x#y", 65535},
        {"http://127.0.0.1:08090", 8090},
        {"x://127.0.0.1:7://other:9", 7},
        {"http://127.0.0.1", std::nullopt},
        {"http://127.0.0.1:", std::nullopt},
        {"http://127.0.0.1:0", std::nullopt},
        {"http://127.0.0.1:65536", std::nullopt},
        {"http://127.0.0.1:-1", std::nullopt},
        {"http://127.0.0.1:+1", std::nullopt},
        {"http://127.0.0.1: 80", std::nullopt},
        {"http://127.0.0.1:80x", std::nullopt},
        {"http://127.0.0.1:99999999999999999999", std::nullopt},
        {"127.0.0.1:8090", std::nullopt},
    };
    for (const auto& [url, port] : cases)
        EXPECT_EQ(pool_url_port(url), port) << url;
}

struct StartupCase {
    const char* name;
    Args args;
    std::string error;  // empty: start-up goes on
};

// Test names show the case name, not the bytes of the case.
void PrintTo(const StartupCase& c, std::ostream* os) {
    *os << c.name;
}

Args with(std::optional<std::string> pool_url, std::optional<std::string> address) {
    Args args;
    args.pool_url = std::move(pool_url);
    args.address = std::move(address);
    args.node = "ignored";
    return args;
}

Args with_threads(std::uint64_t threads) {
    Args args = with("http://127.0.0.1", ADDRESS);
    args.threads = threads;
    return args;
}

class StartupChecks : public ::testing::TestWithParam<StartupCase> {};

TEST_P(StartupChecks, FirstFailingCheckDecides) {
    bool asked = false;
    auto processors = [&]() -> std::optional<std::uint64_t> {
        asked = true;
        return 8;
    };
    Result<RunConfig> config = make_run_config(GetParam().args, POOL, processors);
    if (GetParam().error.empty()) {
        ASSERT_TRUE(config) << config.error().full();
    } else {
        ASSERT_FALSE(config);
        EXPECT_EQ(config.error().full(), GetParam().error);
        EXPECT_FALSE(asked);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartupChecks,
    ::testing::Values(
        StartupCase{"pool_locked", with(std::nullopt, ADDRESS),
                    "pool-locked build — run with --pool-url <pool> --address <hex> (see the "
                    "pool's connect page)"},
        StartupCase{"not_allowed_before_missing_address", with("http://127.0.0.2", std::nullopt),
                    "pool not allowed by this build: this build mines only with the pool at "
                    "127.0.0.1: --pool-url http://127.0.0.1"},
        StartupCase{"requires_address", with("http://127.0.0.1", std::nullopt),
                    "--pool-url requires --address <hex>"},
        StartupCase{
            "address_63_digits", with("http://127.0.0.1", ADDRESS.substr(1)),
            "--address invalid: Invalid address length: expected 64 or 72 characters, got 63"},
        StartupCase{"address_with_spaces", with("http://127.0.0.1", " " + ADDRESS + "\n"), ""},
        StartupCase{"threads_at_the_limit", with_threads(4096), ""},
        StartupCase{"threads_beyond_the_limit", with_threads(4097),
                    "--threads 4097 is more than the 4096 mining threads this miner can run"},
        StartupCase{"threads_of_the_largest_count", with_threads(18446744073709551615u),
                    "--threads 18446744073709551615 is more than the 4096 mining threads this "
                    "miner can run"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A test build's requests go to the port that --pool-url names; a URL that
// names none fails last, after every check of a shipped build.
TEST(RunConfig, PortFromTheUrlInATestBuild) {
    Args args = with("https://127.0.0.1:39001/pool", ADDRESS);
    Result<RunConfig> config = make_run_config(args, PORT_FROM_URL, [] { return std::nullopt; });
    ASSERT_TRUE(config) << config.error().full();
    EXPECT_EQ(config->pool_base_url, "http://127.0.0.1:39001");
    config = make_run_config(args, POOL, [] { return std::nullopt; });
    ASSERT_TRUE(config);
    EXPECT_EQ(config->pool_base_url, "http://127.0.0.1:8090") << "a shipped build's port is fixed";

    const std::string no_port =
        "--pool-url names no port from 1 to 65535: this test build sends every request to the "
        "port that --pool-url names: --pool-url http://127.0.0.1:PORT";
    for (const char* url : {"http://127.0.0.1", "http://127.0.0.1:/", "http://127.0.0.1:0"}) {
        config = make_run_config(with(url, ADDRESS), PORT_FROM_URL, [] { return std::nullopt; });
        ASSERT_FALSE(config) << url;
        EXPECT_EQ(config.error().full(), no_port) << url;
        EXPECT_TRUE(make_run_config(with(url, ADDRESS), POOL, [] { return std::nullopt; })) << url;
    }
    config = make_run_config(with("http://127.0.0.1", ADDRESS.substr(1)), PORT_FROM_URL,
                             [] { return std::nullopt; });
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().message(),
              "--address invalid: Invalid address length: expected 64 "
              "or 72 characters, got 63");
}

TEST(RunConfig, ResolvesThreadsPollIntervalAndBanner) {
    Args args = with("https://127.0.0.1/", "\u00a0" + std::string(64, 'A'));
    args.worker = "rig 1";
    args.poll_secs = 0;
    Result<RunConfig> config =
        make_run_config(args, POOL, [] { return std::optional<std::uint64_t>(8); });
    ASSERT_TRUE(config);
    EXPECT_EQ(config->pool_base_url, "http://127.0.0.1:8090");
    EXPECT_EQ(config->address_text, std::string(64, 'a'));
    EXPECT_EQ(config->thread_count, 8u);
    EXPECT_EQ(config->poll_interval_secs, 1u);
    EXPECT_EQ(banner(*config),
              "varnholt-cpu-miner worker=rig 1 POOL url=http://127.0.0.1:8090 address=" +
                  std::string(64, 'a') + " threads=8 client=cpu");
    // The operator's text is made safe for the line like the pool's.
    config->worker =
        "rig\nBLOCK FOUND: \xe2\x80\xae"
        "1";
    EXPECT_EQ(
        banner(*config),
        "varnholt-cpu-miner worker=rig\\x0aBLOCK FOUND: \\u202e1 POOL url=http://127.0.0.1:8090 "
        "address=" +
            std::string(64, 'a') + " threads=8 client=cpu");

    args.threads = 3;
    args.poll_secs = 18446744073709551615u;
    config = make_run_config(args, POOL, [] { return std::optional<std::uint64_t>(); });
    ASSERT_TRUE(config);
    EXPECT_EQ(config->thread_count, 3u);
    EXPECT_EQ(config->poll_interval_secs, 18446744073709551615u);
    EXPECT_GT(config->poll_interval().count(), 0);

    args.threads = 0;
    config = make_run_config(args, POOL, [] { return std::optional<std::uint64_t>(); });
    ASSERT_TRUE(config);
    EXPECT_EQ(config->thread_count, 1u) << "unknown processor count";
    config = make_run_config(args, POOL, [] { return std::optional<std::uint64_t>(5000); });
    ASSERT_TRUE(config);
    EXPECT_EQ(config->thread_count, 4096u) << "more processors than the limit";
}

// More threads than processors are allowed, and said to add nothing.
TEST(RunConfig, SurplusThreadsAreNamed) {
    const struct {
        std::uint64_t threads;
        std::optional<std::uint64_t> processors;
        std::optional<std::string> line;
    } cases[] = {
        {0, 8, std::nullopt},
        {8, 8, std::nullopt},
        {3, std::nullopt, std::nullopt},
        {20, 8,
         "threads: 20 mining threads on 8 processors: the 12 beyond 8 take turns with the others "
         "and add no speed"},
    };
    for (const auto& [threads, processors, line] : cases) {
        Result<RunConfig> config =
            make_run_config(with_threads(threads), POOL, [&processors] { return processors; });
        ASSERT_TRUE(config);
        EXPECT_EQ(surplus_threads_line(*config), line) << threads;
    }
}

// Seconds from the command line as waits: exact while the clock can hold
// them, its longest wait beyond, and a deadline never past the clock's end.
TEST(SaturatingTime, CommandLineSecondsBecomeWaitsTheClockCanHold) {
    using std::chrono::seconds;
    using Duration = SteadyClock::duration;
    const struct {
        std::uint64_t seconds;
        Duration wait;
    } cases[] = {
        {0, Duration::zero()},
        {1, seconds(1)},
        {2'147'483'648u, seconds(2'147'483'648)},
        {9'223'372'035u, seconds(9'223'372'035)},
        {9'223'372'036u, seconds(9'223'372'036)},
        {9'223'372'037u, Duration::max()},
        {18'446'744'073'709'551'615u, Duration::max()},
    };
    const SteadyClock::time_point now = SteadyClock::now();
    for (const auto& [secs, wait] : cases) {
        EXPECT_EQ(seconds_as_duration(secs), wait) << secs;
        const SteadyClock::time_point deadline = deadline_after(now, seconds_as_duration(secs));
        EXPECT_GE(deadline, now) << secs;
        if (wait <= SteadyClock::time_point::max() - now)
            EXPECT_EQ(deadline - now, wait) << secs;
        else
            EXPECT_EQ(deadline, SteadyClock::time_point::max()) << secs;
    }
    EXPECT_EQ(deadline_after(now, -seconds(5)), now) << "a wait below zero is none";
    EXPECT_EQ(deadline_after(SteadyClock::time_point::max(), seconds(1)),
              SteadyClock::time_point::max());
}

TEST(StartupErrorText, ShowsCausesBeneathTheMessage) {
    EXPECT_EQ(startup_error_text(Error("pool not allowed by this build")),
              "Error: pool not allowed by this build\n");
    EXPECT_EQ(startup_error_text(Error("no pool").wrapped_in("build submit HTTP client")),
              "Error: build submit HTTP client\n\nCaused by:\n    no pool\n");
    EXPECT_EQ(startup_error_text(Error("c").wrapped_in("b").wrapped_in("a")),
              "Error: a\n\nCaused by:\n    0: b\n    1: c\n");
}

}  // namespace
}  // namespace varnholt
