// The status API against the clients a public port gets: other methods,
// bodies, endless heads, slow clients, crowds of idle connections. Each case
// holds the server to its limits: refused before the body is read, a head
// of at most 8 KiB, 2 s from connection to answer, a few connections for
// one address, and a stop that closes everything at once.
#include "main/api/api_server.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "support/raw_connection.hpp"

namespace varnholt {
namespace {

using namespace std::chrono_literals;
using test::RawConnection;
using test::status_line;
using Clock = std::chrono::steady_clock;

// The liveness probe's and the scraper's address; strangers come from another.
constexpr const char* PROBE = "127.0.0.1";
constexpr const char* STRANGER = "127.0.0.2";

class ApiServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Result<std::unique_ptr<ApiServer>> started = ApiServer::start({"127.0.0.1", 0}, stats_);
        ASSERT_TRUE(started) << started.error().full();
        api_ = std::move(*started);
        port_ = api_->address().port;
    }

    // The answer to one request from `source`, read until the server closes
    // or `wait` is over.
    std::string exchange(std::string_view request, const char* source = PROBE,
                         std::chrono::milliseconds wait = 2s) {
        RawConnection connection(port_, source);
        EXPECT_TRUE(connection.open());
        connection.send(request);
        std::string answer = connection.receive(wait);
        EXPECT_TRUE(connection.closed_by_peer()) << "every connection is closed after its answer";
        return answer;
    }

    // /healthz from the probe's address: answered 200, and within 2 s.
    void expect_probe_answered() {
        const auto asked = Clock::now();
        const std::string answer = exchange("GET /healthz HTTP/1.1\r\nHost: miner\r\n\r\n");
        EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK") << answer;
        EXPECT_LE(Clock::now() - asked, 2s);
    }

    std::shared_ptr<std::atomic<std::uint64_t>> counter_ =
        std::make_shared<std::atomic<std::uint64_t>>(0);
    MinerStats stats_{MinerIdentity{"2.3.1", "rig", std::string(64, 'a'), "wide", 32, 2, "cpu"},
                      counter_, Clock::now(), std::chrono::system_clock::now()};
    std::unique_ptr<ApiServer> api_;
    std::uint16_t port_ = 0;
};

// Only GET, and never with a body: anything else is answered at once, before
// a byte of its body is sent, and the connection closed.
TEST_F(ApiServerTest, GetOnlyAndNeverABody) {
    const struct {
        std::string request;
        std::string status;
    } cases[] = {
        {"GET /metrics HTTP/1.1\r\nHost: m\r\n\r\n", "HTTP/1.1 200 OK"},
        {"GET /summary HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK"},
        {"GET /healthz HTTP/1.1\r\nHost: m\r\n\r\n", "HTTP/1.1 200 OK"},
        {"GET /elsewhere HTTP/1.1\r\nHost: m\r\n\r\n", "HTTP/1.1 404 Not Found"},
        {"POST /metrics HTTP/1.1\r\nHost: m\r\nContent-Length: 1000000000\r\n\r\n",
         "HTTP/1.1 405 Method Not Allowed"},
        {"POST /metrics HTTP/1.1\r\nHost: m\r\nTransfer-Encoding: chunked\r\n\r\n",
         "HTTP/1.1 405 Method Not Allowed"},
        {"PUT /healthz HTTP/1.1\r\nHost: m\r\nContent-Length: 5\r\n\r\n",
         "HTTP/1.1 405 Method Not Allowed"},
        {"HEAD /metrics HTTP/1.1\r\nHost: m\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"},
        {"GET /metrics HTTP/1.1\r\nHost: m\r\nContent-Length: 100000000\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"GET /metrics HTTP/1.1\r\nHost: m\r\nTransfer-Encoding: chunked\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
    };
    for (const auto& [request, status] : cases) {
        const std::string answer = exchange(request);
        EXPECT_EQ(status_line(answer), status) << request;
        if (status.ends_with("405 Method Not Allowed")) {
            EXPECT_NE(answer.find("\r\nAllow: GET\r\n"), std::string::npos) << answer;
        }
    }
    const std::string metrics = exchange("GET /metrics HTTP/1.1\r\nHost: m\r\n\r\n");
    EXPECT_NE(metrics.find("\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\n"),
              std::string::npos)
        << metrics;
    EXPECT_NE(metrics.find("varnholt_miner_info{version=\"2.3.1\""), std::string::npos);
}

// The request line and the headers may take 8 KiB together; a longer head
// is refused, and one that never ends is not read past the limit.
TEST_F(ApiServerTest, HeadOfAtMostEightKib) {
    const auto with_header_of = [](std::size_t bytes) {
        return "GET /healthz HTTP/1.1\r\nHost: m\r\nX-Filler: " + std::string(bytes, 'a') +
               "\r\n\r\n";
    };
    EXPECT_EQ(status_line(exchange(with_header_of(7 * 1024))), "HTTP/1.1 200 OK");
    EXPECT_EQ(status_line(exchange(with_header_of(8 * 1024))),
              "HTTP/1.1 431 Request Header Fields Too Large");

    RawConnection endless(port_);
    ASSERT_TRUE(endless.open());
    endless.send("GET /healthz HTTP/1.1\r\nX-Endless: ");
    std::size_t sent = 0;
    const std::string piece(1024, 'a');
    while (sent < (4u << 20) && !endless.has_news() && endless.send(piece))
        sent += piece.size();
    const std::string answer = endless.receive(2s);
    EXPECT_EQ(status_line(answer), "HTTP/1.1 431 Request Header Fields Too Large")
        << "after " << sent << " bytes";
    EXPECT_TRUE(endless.closed_by_peer());
}

// Four clients that send a byte every quarter of a second are cut off 2 s
// after they connect, and the probe is answered at once throughout.
TEST_F(ApiServerTest, SlowClientsAreCutAtTheDeadlineAndTheProbeIsServed) {
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (int i = 0; i < 4; ++i) {
        slow.push_back(std::make_unique<RawConnection>(port_, STRANGER));
        ASSERT_TRUE(slow.back()->open());
    }
    const auto connected = Clock::now();
    std::string head = "GET /healthz HTTP/1.1\r\nHost: ";
    head.append(200, 'h');
    const std::string_view request = head;
    std::vector<std::optional<Clock::duration>> cut_after(slow.size());
    for (std::size_t byte = 0; byte < request.size() && Clock::now() - connected < 4s; ++byte) {
        for (std::size_t i = 0; i < slow.size(); ++i) {
            // Closed by the server: the end shows as news, or the byte bounces.
            if (!cut_after[i] && (slow[i]->has_news() || !slow[i]->send(request.substr(byte, 1))))
                cut_after[i] = Clock::now() - connected;
        }
        expect_probe_answered();
        std::this_thread::sleep_for(250ms);
    }
    for (const auto& cut : cut_after) {
        ASSERT_TRUE(cut.has_value()) << "a slow client was never cut off";
        EXPECT_GE(*cut, 2s);
        EXPECT_LE(*cut, 3500ms);
    }
}

// A crowd of idle connections from one address holds a few of the server's
// connections for 2 s at most; the rest are closed at once, and the probe,
// from another address, is answered throughout.
TEST_F(ApiServerTest, CrowdOfIdleConnections) {
    std::vector<std::unique_ptr<RawConnection>> crowd;
    for (int i = 0; i < 300; ++i)
        crowd.push_back(std::make_unique<RawConnection>(port_, STRANGER));
    expect_probe_answered();
    std::this_thread::sleep_for(500ms);
    const auto still_open = [&crowd] {
        std::size_t open = 0;
        for (const auto& connection : crowd) {
            if (connection->open() && !connection->has_news())
                ++open;
        }
        return open;
    };
    EXPECT_LE(still_open(), ApiLimits{}.connections_per_address);
    expect_probe_answered();
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(still_open(), 0u);
    expect_probe_answered();
}

// The stop closes every connection, answered or not, at once.
TEST_F(ApiServerTest, StopClosesEveryConnection) {
    RawConnection idle(port_, STRANGER);
    RawConnection slow(port_, STRANGER);
    ASSERT_TRUE(idle.open() && slow.open());
    slow.send("GET /metrics HTTP/1.1\r\n");
    std::this_thread::sleep_for(200ms);
    const auto stopping = Clock::now();
    api_.reset();
    EXPECT_LE(Clock::now() - stopping, 1s);
    EXPECT_EQ(idle.receive(1s), "");
    EXPECT_TRUE(idle.closed_by_peer());
    EXPECT_EQ(slow.receive(1s), "");
    EXPECT_TRUE(slow.closed_by_peer());
}

TEST(ApiServer, AnAddressInUseIsAnError) {
    const auto counter = std::make_shared<std::atomic<std::uint64_t>>(0);
    const MinerStats stats(MinerIdentity{}, counter, Clock::now(),
                           std::chrono::system_clock::now());
    Result<std::unique_ptr<ApiServer>> first = ApiServer::start({"127.0.0.1", 0}, stats);
    ASSERT_TRUE(first);
    Result<std::unique_ptr<ApiServer>> second =
        ApiServer::start({"127.0.0.1", (*first)->address().port}, stats);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().plain(),
              "cannot listen on 127.0.0.1:" + std::to_string((*first)->address().port) +
                  " for the status API");
}

}  // namespace
}  // namespace varnholt
