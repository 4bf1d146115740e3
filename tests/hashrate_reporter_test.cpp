#include "main/app/hashrate_reporter.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "main/pool_client/client_signature.hpp"
#include "support/captured_log.hpp"
#include "support/http_test.hpp"
#include "support/scripted_http_server.hpp"

namespace varnholt {
namespace {

const std::string ADDRESS = std::string(64, 'c');

TEST(Hashrate, RoundsHalfAwayFromZeroAndSaturates) {
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // 64 / 10 = 6.4 gives 6 and 65 / 10 = 6.5 gives 7. Zero seconds also count as one microsecond,
    // so 5 nonces make 5,000,000, and a quotient too large for 64 bits stays at the maximum.
    const struct {
        std::uint64_t nonces;
        double seconds;
        std::uint64_t rate;
    } cases[] = {
        {64, 10.0, 6},
        {65, 10.0, 7},
        {0, 10.0, 0},
        {5, 0.0, 5'000'000},
        {5, -1.0, 5'000'000},  // a clock that ran backwards counts as one
                               // microsecond
        {max, 0.0, max},
        {max, 1.0, max},
        {1, 1e300, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hashrate(c.nonces, c.seconds), c.rate) << c.nonces << " in " << c.seconds;
    // NaN is false in every ordered comparison, so a plain "less than the minimum" test would let
    // it through; it must count as one microsecond too.
    EXPECT_EQ(hashrate(7, std::numeric_limits<double>::quiet_NaN()), 7'000'000u);
}

// Windows meet: the seconds a slow heartbeat takes count in the next window
// together with the nonces begun during them.
TEST(Hashrate, WindowsRunFromOneReadingToTheNext) {
    using namespace std::chrono_literals;
    const HashrateWindow::Clock::time_point start{};
    // The counter starts at 5000, not zero, so the first close must subtract: (6000 - 5000) / 10 s
    // = 100. The second covers 1450 nonces in 14.5 s, again 100.
    HashrateWindow window(5000, start);
    EXPECT_EQ(window.close(6000, start + 10s), 100u);
    // The report at 10 s and its heartbeat took 4.5 s; the next reading
    // comes 10 s after they ended, with 100 nonces a second all along.
    EXPECT_EQ(window.close(6000 + 1450, start + 24500ms), 100u);
    EXPECT_EQ(window.close(6000 + 1450 + 1000, start + 34500ms), 100u);
    // The same reading twice gives no nonces over no time, which must be 0.
    EXPECT_EQ(window.close(6000 + 1450 + 1000, start + 34500ms), 0u);
}

TEST(Hashrate, LineAndHeartbeatBody) {
    EXPECT_EQ(hashrate_line(106, "rig 1"), "hashrate: 106 H/s worker=rig 1");
    // The log line escapes the carriage return and U+2028, either of which could break it in two.
    // The literal is split so that the final 1 is not read as part of the \xa8 escape.
    EXPECT_EQ(hashrate_line(106,
                            "rig\r\xe2\x80\xa8"
                            "1"),
              "hashrate: 106 H/s worker=rig\\x0d\\u20281");
    // The body keeps the worker name intact and relies on JSON escaping instead.
    EXPECT_EQ(heartbeat_body(ADDRESS, 106, "rig\r1"),
              R"({"address":")" + ADDRESS + R"(","hashrate":106,"sig":")" +
                  client_signature(ADDRESS) + R"(","worker":"rig\r1"})");
    EXPECT_EQ(heartbeat_body(ADDRESS, 106, "rig 1"),
              R"({"address":")" + ADDRESS + R"(","hashrate":106,"sig":")" +
                  client_signature(ADDRESS) + R"(","worker":"rig 1"})");
}

class HashrateReport : public test::HttpTest {
  protected:
};

TEST_F(HashrateReport, SendsTheHeartbeatWithTheUsersAddressOnly) {
    test::ScriptedHttpServer server({test::reply(500, "ignored")});
    HashrateReporter reporter;
    reporter.worker = "w";
    reporter.hash_counts = std::make_shared<ThreadHashCounts>(1);
    reporter.heartbeat = HeartbeatTarget{*HttpClient::make(std::chrono::seconds(5)),
                                         server.base_url() + "//", ADDRESS};
    test::CapturedLog log;
    report_hashrate(reporter, 42, log);
    EXPECT_EQ(log.progress_lines(), std::vector<std::string>{"hashrate: 42 H/s worker=w"});
    EXPECT_TRUE(log.problem_lines().empty());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/pool/heartbeat");
    EXPECT_EQ(requests[0].body, heartbeat_body(ADDRESS, 42, "w"));
}

TEST_F(HashrateReport, WithoutHeartbeatClientOnlyTheLine) {
    HashrateReporter reporter;
    reporter.worker = "w";
    reporter.hash_counts = std::make_shared<ThreadHashCounts>(1);
    test::CapturedLog log;
    report_hashrate(reporter, 0, log);
    EXPECT_EQ(log.progress_lines(), std::vector<std::string>{"hashrate: 0 H/s worker=w"});
}

}  // namespace
}  // namespace varnholt
