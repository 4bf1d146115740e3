// The HTTP client's own behaviour: its two time-outs, a body that does not
// arrive whole, many threads sharing one client, the descriptors a client
// holds, and a request the HTTP library sent again.
#include "main/http/http_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "support/http_test.hpp"
#include "support/scripted_http_server.hpp"

namespace varnholt {
namespace {

using namespace std::chrono_literals;
using test::ScriptedHttpServer;

class HttpClientTest : public test::HttpTest {
  protected:
};

std::ptrdiff_t open_descriptors() {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                         std::filesystem::directory_iterator());
}

TEST_F(HttpClientTest, SilentServerIsATransportError) {
    ScriptedHttpServer server({test::stall("", 3s)});
    const HttpClient client = *HttpClient::make(1s);
    Result<HttpResponse> response = client.get(server.base_url() + "/x");
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().message(), "timed out waiting for the response after 1000 ms");
}

// Only an empty line ends the headers, and the wait for them starts once:
// a server that keeps sending something else cannot hold a request longer
// than the time-out.
TEST_F(HttpClientTest, HeadersThatNeverEndTimeOutOnce) {
    const std::pair<const char*, test::ScriptedAction> cases[] = {
        {"white_space_lines",
         test::drip("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n", " \t \r\n", 300ms, 4s)},
        {"interim_responses", test::drip("", "HTTP/1.1 100 Continue\r\n\r\n", 300ms, 4s)},
    };
    for (const auto& [name, action] : cases) {
        SCOPED_TRACE(name);
        ScriptedHttpServer server({action});
        const HttpClient client = *HttpClient::make(1s);
        Result<HttpResponse> response = client.get(server.base_url() + "/x");
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error().message(), "timed out waiting for the response after 1000 ms");
    }
}

// The stop cuts off a request in flight, and every later one, of the client
// and its copies.
TEST_F(HttpClientTest, CancelEndsRequestsNowAndLater) {
    ScriptedHttpServer server({test::stall("", 10s)});
    const HttpClient client = *HttpClient::make(5s);
    const HttpClient copy = client;
    std::thread canceller([&] {
        while (server.requests().empty())
            std::this_thread::sleep_for(5ms);
        copy.cancel();
    });
    Result<HttpResponse> response = client.get(server.base_url() + "/x");
    canceller.join();
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().message(), "cancelled: the miner is stopping");
    Result<HttpResponse> later = client.get(server.base_url() + "/y");
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().message(), "cancelled: the miner is stopping");
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(HttpClientTest, StalledBodyIsABodyError) {
    ScriptedHttpServer server(
        {test::stall("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"par", 3s)});
    const HttpClient client = *HttpClient::make(1s);
    Result<HttpResponse> response = client.get(server.base_url() + "/x");
    ASSERT_TRUE(response) << response.error().full();
    EXPECT_EQ(response->status, 200);
    ASSERT_TRUE(response->body_error);
    EXPECT_EQ(response->body_error->message(), "timed out reading the response body after 1000 ms");
    EXPECT_FALSE(response_text(*response));
}

TEST_F(HttpClientTest, SkippedBodyEndsAtTheStatus) {
    ScriptedHttpServer server(
        {test::stall("HTTP/1.1 202 Accepted\r\nContent-Length: 100\r\n\r\nab", 3s)});
    const HttpClient client = *HttpClient::make(1s);
    Result<HttpResponse> response =
        client.post_json(server.base_url() + "/x", "{}", BodyHandling::Skip);
    ASSERT_TRUE(response) << response.error().full();
    EXPECT_EQ(response->status, 202);
    EXPECT_FALSE(response->body_error);
}

TEST_F(HttpClientTest, ContentTypeAndFinalStatusAfterInterimResponse) {
    ScriptedHttpServer server({test::raw_reply(
        "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 404 Not Found\r\ncontent-type: text/plain; "
        "charset=latin1\r\nContent-Length: 3\r\n\r\n\xE9t\xE9")});
    const HttpClient client = *HttpClient::make(2s);
    Result<HttpResponse> response = client.get(server.base_url() + "/x");
    ASSERT_TRUE(response) << response.error().full();
    EXPECT_EQ(response->status, 404);
    EXPECT_EQ(response->content_type, "text/plain; charset=latin1");
    EXPECT_EQ(*response_text(*response), "\xC3\xA9t\xC3\xA9");
}

// A successful body handed over block by block as it arrives, never held
// whole; what the reader leaves is still received, so that a body cut short
// is still reported; any other status keeps its body for the error text.
TEST_F(HttpClientTest, StreamedBodyArrivesInBlocksAndIsNotKept) {
    const std::string large(1'000'000, 'x');
    struct Case {
        const char* name;
        test::ScriptedAction action;
        bool reader_stops_early;
        std::string read;  // what the reader got (its start, when it stops early)
        long status;
        std::string body;        // the response's own body afterwards
        std::string body_error;  // empty: none
    };
    const Case cases[] = {
        {"large", test::reply(200, large), false, large, 200, "", ""},
        {"small", test::reply(200, "ok"), false, "ok", 200, "", ""},
        {"reader_stops_early", test::reply(200, large), true, "x", 200, "", ""},
        {"cut_short", test::stall("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"par", 3s),
         false, "{\"par", 200, "", "timed out reading the response body after 1000 ms"},
        {"not_found", test::reply(404, "no work"), false, "", 404, "no work", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpServer server({c.action});
        const HttpClient client = *HttpClient::make(1s);
        std::string read;
        std::size_t blocks = 0;
        std::size_t largest_block = 0;
        Result<HttpResponse> response =
            client.get_streamed(server.base_url() + "/x", [&](TextSource& body) {
                // A slow reader: the server has sent all it can meanwhile.
                std::this_thread::sleep_for(50ms);
                while (const std::optional<std::string_view> block = body.next_block()) {
                    read += *block;
                    ++blocks;
                    largest_block = std::max(largest_block, block->size());
                    if (c.reader_stops_early)
                        break;
                }
            });
        ASSERT_TRUE(response) << response.error().full();
        EXPECT_EQ(response->status, c.status);
        EXPECT_EQ(read.substr(0, c.reader_stops_early ? c.read.size() : std::string::npos), c.read);
        EXPECT_EQ(response->body, c.body);
        EXPECT_EQ(response->body_error ? response->body_error->message() : "", c.body_error);
        // However fast the body comes, at most about 256 KiB wait for the reader.
        EXPECT_LE(largest_block, 300'000u);
        if (c.read.size() == large.size() && !c.reader_stops_early) {
            EXPECT_GT(blocks, 1u);
        }
    }
}

// A body sent as pieces arrives as their joined text, empty pieces too.
// Of a refusal's body only the first 64 KiB are kept, however long it is
// and however it comes (streamed or not); the rest is counted and dropped as
// it arrives. A success's body is kept whole.
TEST_F(HttpClientTest, ARefusalKeepsTheStartOfItsBodyOnly) {
    const std::string page = "<html>" + std::string(10'000'000, 'x') + "</html>";
    ScriptedHttpServer server({test::reply(503, page, "text/html"), test::reply(200, page)});
    const HttpClient client = *HttpClient::make(10s);
    Result<HttpResponse> refused = client.get_streamed(server.base_url() + "/x", [](TextSource&) {
        ADD_FAILURE() << "a refusal's body goes to no reader";
    });
    ASSERT_TRUE(refused) << refused.error().full();
    EXPECT_EQ(refused->status, 503);
    EXPECT_EQ(refused->body, page.substr(0, MAX_REFUSAL_BODY_KEPT_BYTES));
    EXPECT_EQ(refused->body_bytes_dropped, page.size() - MAX_REFUSAL_BODY_KEPT_BYTES);
    EXPECT_FALSE(refused->body_error);
    Result<HttpResponse> accepted = client.get(server.base_url() + "/x");
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->body.size(), page.size());
    EXPECT_EQ(accepted->body_bytes_dropped, 0u);
}

// One request is abandoned (a tip watcher's poll whose job ended): it ends
// at once, and the client serves the next request as before.
TEST_F(HttpClientTest, AnAbandonedRequestEndsAloneAndAtOnce) {
    // The server serves one connection at a time: the next request waits out the stall.
    ScriptedHttpServer server({test::stall("", 3s), test::reply(200, "after")});
    const HttpClient client = *HttpClient::make(5s);
    std::atomic<bool> abandon{false};
    std::thread abandoner([&] {
        while (server.requests().empty())
            std::this_thread::sleep_for(5ms);
        abandon.store(true);
    });
    const auto started = std::chrono::steady_clock::now();
    Result<HttpResponse> response = client.get_streamed(
        server.base_url() + "/x", [](TextSource&) {}, &abandon);
    abandoner.join();
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().message(), "abandoned: the answer is no longer wanted");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
    Result<HttpResponse> next = client.get(server.base_url() + "/y");
    ASSERT_TRUE(next) << next.error().full();
    EXPECT_EQ(next->body, "after");
}

TEST_F(HttpClientTest, BodyPiecesArriveJoined) {
    ScriptedHttpServer server({test::reply(200, "ok")});
    const HttpClient client = *HttpClient::make(2s);
    const std::string large(300'000, 'y');
    const std::string_view pieces[] = {"{\"a\":", "", large, "}"};
    Result<HttpResponse> response =
        client.post_json(server.base_url() + "/x", pieces, BodyHandling::Read);
    ASSERT_TRUE(response) << response.error().full();
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].body, "{\"a\":" + large + "}");
}

// Whether any byte of a request went out: not when the connection could not
// be made (the server cannot have seen it), and whenever it could, however
// the exchange ended.
TEST_F(HttpClientTest, ARequestSaysWhetherItLeft) {
    ScriptedHttpServer dropping({test::close_without_reply()});
    ScriptedHttpServer answering({test::reply(200, "ok")});
    ScriptedHttpServer silent({test::stall("", 1s)});
    const struct {
        std::string url;
        bool sent_any;
    } cases[] = {
        {"http://127.0.0.1:9/pool/submit", false},
        {dropping.base_url() + "/pool/submit", true},
        {answering.base_url() + "/pool/submit", true},
        {silent.base_url() + "/pool/submit", true},
    };
    const HttpClient client = *HttpClient::make(300ms);
    for (const auto& [url, sent_any] : cases) {
        const std::string_view pieces[] = {"{}"};
        bool sent = !sent_any;
        (void)client.send(
            {.method = HttpMethod::Post, .url = url, .body_pieces = pieces, .sent_any = &sent});
        EXPECT_EQ(sent, sent_any) << url;
    }
}

// An observer hears of every request that went out, with its time and how
// it ended; not of one that its caller gave up, which says nothing of the
// server.
TEST_F(HttpClientTest, AnObserverHearsHowEachRequestEnded) {
    ScriptedHttpServer answering({test::reply(200, "ok")});
    ScriptedHttpServer refusing({test::reply(404, "no such route")});
    ScriptedHttpServer dropping({test::close_without_reply()});
    ScriptedHttpServer silent({test::stall("", 1s)});
    ScriptedHttpServer cut_off(
        {test::stall("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc", 1s)});
    const struct {
        std::string url;
        long status;
        bool whole;
        std::chrono::milliseconds at_least;
    } cases[] = {
        {answering.base_url() + "/a", 200, true, 0ms},
        {refusing.base_url() + "/a", 404, true, 0ms},
        {"http://127.0.0.1:9/a", 0, false, 0ms},
        {dropping.base_url() + "/a", 0, false, 0ms},
        {silent.base_url() + "/a", 0, false, 300ms},
        {cut_off.base_url() + "/a", 200, false, 300ms},
    };
    std::vector<RequestEnd> ends;
    const HttpClient client =
        *HttpClient::make(300ms, nullptr, [&ends](const RequestEnd& end) { ends.push_back(end); });
    for (const auto& c : cases) {
        ends.clear();
        (void)client.get(c.url);
        ASSERT_EQ(ends.size(), 1u) << c.url;
        EXPECT_EQ(ends[0].status, c.status) << c.url;
        EXPECT_EQ(ends[0].whole, c.whole) << c.url;
        EXPECT_GE(ends[0].took, c.at_least) << c.url;
        EXPECT_LT(ends[0].took, 3s) << c.url;
    }

    ends.clear();
    const std::atomic<bool> abandoned{true};
    (void)client.get_streamed(
        silent.base_url() + "/b", [](TextSource&) {}, &abandoned);
    client.cancel();
    (void)client.get(answering.base_url() + "/c");
    EXPECT_TRUE(ends.empty());
}

TEST_F(HttpClientTest, UnparsableUrlIsATransportError) {
    const HttpClient client = *HttpClient::make(1s);
    EXPECT_FALSE(client.get("http://127.0.0.1:8/a b"));
    EXPECT_FALSE(client.get("file:///etc/passwd"));
}

// A client holds what its first request needs from the moment it is made,
// so that a block found first thing waits for nothing: the request opens a
// connection, which the server closes, and nothing else.
TEST_F(HttpClientTest, AClientHoldsItsChannelFromItsStart) {
    ScriptedHttpServer server({test::reply(200, "ok")});
    // Whatever the HTTP library opens once a process, on its first request.
    ASSERT_TRUE(HttpClient::make(5s)->get(server.base_url() + "/library"));
    const HttpClient client = *HttpClient::make(5s);
    // Counted once the server's end of the first connection has closed too,
    // which comes late while many tests share the processors.
    std::ptrdiff_t made = open_descriptors();
    for (const auto until = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(50ms);
        const std::ptrdiff_t now = open_descriptors();
        if (now == made)
            break;
        made = now;
    }
    ASSERT_TRUE(client.get(server.base_url() + "/first"));
    // The server thread closes its end of the connection just after the
    // answer, later when many tests share the processors.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (open_descriptors() > made && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(open_descriptors(), made);
}

// A reused connection that dies before any answer: the HTTP library sends
// the request again on a new connection, and the response says so, since
// the server may have taken the first copy.
TEST_F(HttpClientTest, ARequestSentAgainSaysSo) {
    ScriptedHttpServer server({test::kept_reply(200, "warm"), test::close_without_reply(),
                               test::reply(409, "duplicate")});
    const HttpClient client = *HttpClient::make(5s);
    Result<HttpResponse> warm = client.get(server.base_url() + "/warm");
    ASSERT_TRUE(warm) << warm.error().full();
    EXPECT_FALSE(warm->sent_again);
    Result<HttpResponse> again =
        client.post_json(server.base_url() + "/x", R"({"a":1})", BodyHandling::Read);
    ASSERT_TRUE(again) << again.error().full();
    EXPECT_EQ(again->status, 409);
    EXPECT_TRUE(again->sent_again);
    const std::vector<test::RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].body, R"({"a":1})");
    EXPECT_EQ(requests[2].body, requests[1].body);
}

// The same, but the server is gone when the request goes again: the
// request failed on a connection that could not be made, yet its first copy
// reached the server, which may have taken it.
TEST_F(HttpClientTest, ARequestWhoseCopyWasRefusedStillLeft) {
    ScriptedHttpServer server({test::kept_reply(200, "warm"), test::go_away()});
    const HttpClient client = *HttpClient::make(5s);
    ASSERT_TRUE(client.get(server.base_url() + "/warm"));
    const std::string_view pieces[] = {R"({"a":1})"};
    bool sent_any = false;
    const Result<HttpResponse> again = client.send({.method = HttpMethod::Post,
                                                    .url = server.base_url() + "/x",
                                                    .body_pieces = pieces,
                                                    .sent_any = &sent_any});
    ASSERT_FALSE(again);
    EXPECT_NE(again.error().full().find("onnect"), std::string::npos) << again.error().full();
    EXPECT_TRUE(sent_any);
    const std::vector<test::RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].body, R"({"a":1})");
}

// Eight requests at once, then none: the client keeps what one request
// needs (a channel and its connection), not eight of them.
TEST_F(HttpClientTest, ABurstOfRequestsLeavesNoDescriptorsBehind) {
    ScriptedHttpServer server({test::stall(test::reply(200, "ok").raw_response, 200ms)});
    const HttpClient client = *HttpClient::make(5s);
    ASSERT_TRUE(client.get(server.base_url() + "/warm"));
    const auto before = open_descriptors();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] { (void)client.get(server.base_url() + "/x"); });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_LE(open_descriptors(), before + 1) << "at most the one connection replaced";
}

// Several threads on one client at once, the way the job loop and the tip
// watcher share the work client.
TEST_F(HttpClientTest, OneClientServesManyThreadsAtOnce) {
    ScriptedHttpServer server({test::reply(200, "ok")});
    const HttpClient client = *HttpClient::make(5s);
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10; ++i) {
                Result<HttpResponse> response = client.get(server.base_url() + "/x");
                if (response && response->status == 200 && response->body == "ok")
                    ++answered;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(answered.load(), 40);
}

}  // namespace
}  // namespace varnholt
