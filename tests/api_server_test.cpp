// The status API against the clients a public port gets: other methods,
// bodies, endless heads, slow clients, crowds of idle connections. Each case
// holds the server to its limits: refused before the body is read, a head
// of at most 8 KiB, 2 s from connection to answer, a few connections for
// one address, and a stop that closes everything at once.
#include "main/api/api_server.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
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

    std::shared_ptr<ThreadHashCounts> counter_ = std::make_shared<ThreadHashCounts>(2);
    MinerStats stats_{
        MinerIdentity{"2.3.1", "rig", std::string(64, 'a'), "avx512", "wide", 32, 2, "cpu"},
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
        {"DELETE /metrics HTTP/1.1\r\nHost: m\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"},
        {"GET /metrics HTTP/1.1\r\nHost: m\r\nContent-Length: 100000000\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"GET /metrics HTTP/1.1\r\nHost: m\r\nTransfer-Encoding: chunked\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
    };
    for (const auto& [request, status] : cases) {
        const std::string answer = exchange(request);
        EXPECT_EQ(status_line(answer), status) << request;
        if (status.ends_with("405 Method Not Allowed")) {
            EXPECT_NE(answer.find("\r\nAllow: GET, HEAD\r\n"), std::string::npos) << answer;
        }
    }
    const std::string metrics = exchange("GET /metrics HTTP/1.1\r\nHost: m\r\n\r\n");
    EXPECT_NE(metrics.find("\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\n"),
              std::string::npos)
        << metrics;
    EXPECT_NE(metrics.find("varnholt_miner_info{version=\"2.3.1\""), std::string::npos);
}

// HEAD is GET without the body: the same status and headers (the length
// of the body it would have had among them), and nothing after them.
TEST_F(ApiServerTest, HeadAnswersAsGetWithoutTheBody) {
    // The header names of an answer and the values that do not change from
    // one moment to the next.
    const auto head_of = [](const std::string& answer) {
        std::string head;
        const std::string lines = answer.substr(0, answer.find("\r\n\r\n"));
        for (std::size_t at = 0; at < lines.size();) {
            std::size_t end = lines.find("\r\n", at);
            if (end == std::string::npos)
                end = lines.size();
            const std::string line = lines.substr(at, end - at);
            const bool varies = line.starts_with("Date:") || line.starts_with("Content-Length:");
            head += (varies ? line.substr(0, line.find(':') + 1) : line) + "\n";
            at = end + 2;
        }
        return head;
    };
    for (const std::string path : {"/", "/metrics", "/summary", "/healthz", "/elsewhere"}) {
        const std::string get = exchange("GET " + path + " HTTP/1.1\r\nHost: m\r\n\r\n");
        const std::string head = exchange("HEAD " + path + " HTTP/1.1\r\nHost: m\r\n\r\n");
        EXPECT_EQ(head_of(head), head_of(get)) << path;
        EXPECT_TRUE(head.ends_with("\r\n\r\n")) << "no body: " << head;
        EXPECT_NE(head.find("\r\nContent-Length: "), std::string::npos) << head;
        EXPECT_GT(get.size(), head.size()) << path;
    }
}

// The page at / is HTML whose policy allows its own inline style and script,
// by their hashes recomputed here from the page served, and nothing else.
TEST_F(ApiServerTest, StatusPageAllowsOnlyItsOwnStyleAndScript) {
    const std::string answer = exchange("GET / HTTP/1.1\r\nHost: m\r\n\r\n");
    EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK") << answer;
    const auto header = [&answer](std::string_view name) {
        const std::string key = "\r\n" + std::string(name) + ": ";
        const std::size_t at = answer.find(key);
        if (at == std::string::npos)
            return std::string();
        const std::size_t from = at + key.size();
        return answer.substr(from, answer.find("\r\n", from) - from);
    };
    EXPECT_EQ(header("Content-Type"), "text/html; charset=utf-8");
    const std::string body = answer.substr(answer.find("\r\n\r\n") + 4);
    // The text of the one element `tag`, which the page holds once.
    const auto inline_text = [&body](const std::string& tag) {
        const std::string open = "<" + tag + ">";
        const std::string close = "</" + tag + ">";
        const std::size_t from = body.find(open);
        EXPECT_NE(from, std::string::npos) << tag;
        EXPECT_EQ(body.find(open, from + 1), std::string::npos) << "one " << tag;
        const std::size_t start = from + open.size();
        return body.substr(start, body.find(close, start) - start);
    };
    const auto hash_source = [](const std::string& text) {
        std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
        crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(text.data()),
                           text.size());
        std::string base64(sodium_base64_ENCODED_LEN(digest.size(), sodium_base64_VARIANT_ORIGINAL),
                           '\0');
        sodium_bin2base64(base64.data(), base64.size(), digest.data(), digest.size(),
                          sodium_base64_VARIANT_ORIGINAL);
        return "'sha256-" + std::string(base64.c_str()) + "'";
    };
    EXPECT_EQ(header("Content-Security-Policy"),
              "default-src 'none'; script-src " + hash_source(inline_text("script")) +
                  "; style-src " + hash_source(inline_text("style")) +
                  "; connect-src 'self'; img-src data:; base-uri 'none'; "
                  "form-action 'none'; frame-ancestors 'none'");
    // The page asks only its own origin, for the summary, and puts what
    // comes from outside in as text.
    EXPECT_NE(body.find("fetch(\"/summary\""), std::string::npos);
    EXPECT_EQ(body.find("innerHTML"), std::string::npos);
    EXPECT_EQ(body.find("http://", body.find("<script>")), body.find("http://www.w3.org/2000/svg"))
        << "no address but the SVG namespace";
    EXPECT_EQ(header("Content-Security-Policy").find("unsafe"), std::string::npos);
    // Only the page carries the policy.
    const std::string summary = exchange("GET /summary HTTP/1.1\r\nHost: m\r\n\r\n");
    EXPECT_EQ(summary.find("Content-Security-Policy"), std::string::npos);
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

// A crowd from the probe's own address (a node-local agent, or everything on
// the host): idle connections arriving without end and four slow clients.
// Each newcomer takes the place of the connection that has waited longest
// without a request head, so the probe is answered from the crowd's first
// moment on, and the crowd still holds no more than the address's share.
TEST_F(ApiServerTest, CrowdFromTheProbesAddressLeavesTheProbeServed) {
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer slows the server more than the crowd: about one run in
    // five beside fifteen other tests, the first probe went unanswered. The
    // plain, AddressSanitizer and emulated builds run it.
    GTEST_SKIP() << "timing under ThreadSanitizer";
#endif
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (int i = 0; i < 4; ++i) {
        slow.push_back(std::make_unique<RawConnection>(port_, PROBE));
        ASSERT_TRUE(slow.back()->open());
        slow.back()->send("GET /metrics HTTP/1.1\r\nHost: ");
    }
    std::atomic<bool> crowd_done{false};
    std::atomic<std::size_t> arrived{0};
    std::thread crowd([&] {
        std::vector<std::unique_ptr<RawConnection>> idle;
        for (int i = 0; i < 600; ++i) {
            idle.push_back(std::make_unique<RawConnection>(port_, PROBE));
            arrived.fetch_add(1);
            // A few at a time, as a crowd over a network arrives: all at
            // once, an emulated or starved probe could be outrun between
            // its connect and its request by eight newcomers.
            if (i % 4 == 3)
                std::this_thread::sleep_for(5ms);
        }
        crowd_done.store(true);
        std::this_thread::sleep_for(500ms);
    });
    while (arrived.load() < 20)
        std::this_thread::yield();
    std::size_t probes = 0;
    do {
        expect_probe_answered();
        ++probes;
    } while (!crowd_done.load());
    crowd.join();
    expect_probe_answered();
    EXPECT_GE(probes, 1u);
}

// The whole table taken by crowds from many addresses, each within its
// share: a probe from yet another address finds room all the same.
TEST_F(ApiServerTest, AFullTableMakesRoomForTheProbe) {
    std::vector<std::unique_ptr<RawConnection>> crowd;
    for (int address = 2; address <= 9; ++address) {
        const std::string source = "127.0.0." + std::to_string(address);
        for (unsigned i = 0; i < ApiLimits{}.connections_per_address; ++i)
            crowd.push_back(std::make_unique<RawConnection>(port_, source.c_str()));
    }
    for (int i = 0; i < 3; ++i) {
        const auto asked = Clock::now();
        const std::string answer =
            exchange("GET /healthz HTTP/1.1\r\nHost: miner\r\n\r\n", "127.0.0.10");
        EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK") << answer;
        EXPECT_LE(Clock::now() - asked, 2s);
    }
    std::size_t open = 0;
    for (const auto& connection : crowd)
        open += connection->open() && !connection->has_news() ? 1 : 0;
    EXPECT_LE(open, ApiLimits{}.connections);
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
    const auto counter = std::make_shared<ThreadHashCounts>(1);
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
