/*
 * Exercises the watcher that ends a mining job once its work is stale, from its small parts up to
 * whole runs. The first two tests check, by table, how a long-poll body yields a height and how
 * long to pause before the next request. The others run watch_tip against a scripted local pool or
 * an address it should not need to ask. News reaches the watcher as a height stored in a shared
 * PushedHeight or as the answer to its own poll. What it decides is read back from job_stop and
 * the captured log, so a test that runs it on a second thread joins that thread before reading the
 * log.
 */
#include "main/pool_client/stale_work.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/captured_log.hpp"
#include "support/http_test.hpp"
#include "support/record_fixtures.hpp"
#include "support/scripted_http_server.hpp"

namespace varnholt {
namespace {

using namespace std::chrono_literals;

// The last of two equal keys decides, even when it is unusable: 1 then "2" gives no height rather
// than 1. The largest 64-bit value, 18446744073709551615, is accepted, and one more gives none
// instead of wrapping to 0. A height nested in an inner object or array does not count, nor does
// one followed by stray text. The 100000 nested brackets must come back as no height too, however
// deep the parser has to go.
TEST(LongpollHeight, OnlyANonNegativeIntegerMemberOfAnObject) {
    const std::pair<std::string, std::optional<std::uint64_t>> cases[] = {
        {R"({"height":101})", 101},
        {R"( {"x":[{"height":5}],"height":18446744073709551615} )", 18446744073709551615u},
        {R"({"height":1,"height":2})", 2},
        {R"({"height":1,"height":"2"})", std::nullopt},
        {R"({"height":{"height":3}})", std::nullopt},
        {R"({"height":-1})", std::nullopt},
        {R"({"height":1.5})", std::nullopt},
        {R"({"height":18446744073709551616})", std::nullopt},
        {R"({"height":"7"})", std::nullopt},
        {R"([{"height":7}])", std::nullopt},
        {R"(7)", std::nullopt},
        {R"({"height":7} x)", std::nullopt},
        {R"({"height":7)", std::nullopt},
        {"", std::nullopt},
        {std::string(100000, '[') + std::string(100000, ']'), std::nullopt},
    };
    // The bracket case is 200000 bytes long, so a failure prints just the first 60 characters of
    // its body.
    for (const auto& [body, height] : cases)
        EXPECT_EQ(longpoll_height(body), height) << body.substr(0, 60);
}

// For Other the pause is what remains of one second since the request was sent: after 3 ms it is
// 997, and from 1000 ms on it is 0, never negative. NoResponse and NotFound have fixed pauses of 3
// and 30 seconds, and time already spent does not shorten them: 35000 ms without a response still
// gives 3000.
TEST(LongpollPause, AtMostOneRequestASecond) {
    using std::chrono::milliseconds;
    const struct {
        LongpollAnswer answer;
        milliseconds since_sent;
        milliseconds pause;
    } cases[] = {
        {LongpollAnswer::Other, milliseconds(0), milliseconds(1000)},
        {LongpollAnswer::Other, milliseconds(3), milliseconds(997)},
        {LongpollAnswer::Other, milliseconds(999), milliseconds(1)},
        {LongpollAnswer::Other, milliseconds(1000), milliseconds(0)},
        {LongpollAnswer::Other, milliseconds(25000), milliseconds(0)},
        {LongpollAnswer::NoResponse, milliseconds(0), milliseconds(3000)},
        {LongpollAnswer::NoResponse, milliseconds(35000), milliseconds(3000)},
        {LongpollAnswer::NotFound, milliseconds(2), milliseconds(30000)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(longpoll_pause(c.answer, c.since_sent), c.pause)
            << static_cast<int>(c.answer) << " after " << c.since_sent.count() << " ms";
    }
}

class TipWatcher : public test::HttpTest {
  protected:
    // The initializers are positional and must follow the member order of TipWatch. Tests that
    // need another interval or an earlier push overwrite the member afterwards.
    TipWatch watch_for(std::uint64_t job_height, std::string base_url) {
        TipWatch watch{"w",
                       std::move(base_url),
                       std::string(64, 'a'),
                       1,
                       std::stop_source(),
                       pushed_,
                       job_height,
                       0,
                       *HttpClient::make(5s)};
        return watch;
    }

    // Shared with the watch, so a store made by the test reaches a watcher already running. Each
    // test gets a fresh fixture and so a fresh value.
    std::shared_ptr<PushedHeight> pushed_ = std::make_shared<PushedHeight>();
};

std::string work_at(std::uint64_t height) {
    return R"({"height":)" + std::to_string(height) + R"(,"target":")" + std::string(64, 'f') +
           R"(","batch":)" + test::minimal_batch_json() + "}";
}

TEST_F(TipWatcher, PushSeenBeforeTheFirstStepAbandonsAtOnce) {
    pushed_->store(101);
    TipWatch watch = watch_for(100, "http://127.0.0.1:9");
    test::CapturedLog log;
    const auto started = std::chrono::steady_clock::now();
    watch_tip(watch, log);
    // The limit is well below the one-second poll interval, so a watcher that looked at the push
    // only after its first wait would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 200ms) << "nothing was waited for";
    EXPECT_TRUE(watch.job_stop.stop_requested());
    EXPECT_EQ(log.progress_lines(),
              std::vector<std::string>{"tip moved 100 -> 101 (push), abandoning stale work"});
}

// A push counts only when it is above the job's height, so 50 is ignored at 100. A poll answer
// counts when it differs in either direction: the first, 100, changes nothing, and the second, 99,
// ends the job.
TEST_F(TipWatcher, SmallerPushAbandonsNothingButPollAnswerDoes) {
    pushed_->store(50);
    test::ScriptedHttpServer server(
        {test::reply(200, work_at(100)), test::reply(200, work_at(99))});
    TipWatch watch = watch_for(100, server.base_url());
    test::CapturedLog log;
    watch_tip(watch, log);
    EXPECT_TRUE(watch.job_stop.stop_requested());
    EXPECT_EQ(server.requests().size(), 2u) << "the first poll found the same height";
    EXPECT_EQ(log.progress_lines(),
              std::vector<std::string>{"tip moved 100 -> 99, abandoning stale work"});
}

// Unescaped, the line break in the pool's reply would start a log line that reads like a real tip
// move. The second reply is there to end the watch.
TEST_F(TipWatcher, PoolTextInAPollErrorIsMadeSafe) {
    test::ScriptedHttpServer server(
        {test::reply(503, "busy\r\ntip moved 1 -> 2\x1b[0m"), test::reply(200, work_at(101))});
    TipWatch watch = watch_for(100, server.base_url());
    test::CapturedLog log;
    watch_tip(watch, log);
    EXPECT_EQ(log.problem_lines(),
              std::vector<std::string>{"poll error (still grinding): GET /pool/work returned 503 "
                                       "Service Unavailable: busy\\x0d\\x0atip moved 1 -> "
                                       "2\\x1b[0m"});
}

TEST_F(TipWatcher, PollErrorsAreReportedAndTheJobGoesOn) {
    test::ScriptedHttpServer server({test::reply(503, "busy"), test::reply(200, work_at(101))});
    TipWatch watch = watch_for(100, server.base_url());
    std::vector<bool> polls;
    watch.on_poll = [&polls](bool succeeded) { polls.push_back(succeeded); };
    test::CapturedLog log;
    watch_tip(watch, log);
    // The failed poll must be told as false and leave the watch running, or the second poll would
    // never come.
    EXPECT_EQ(polls, (std::vector<bool>{false, true})) << "each poll told, as it ended";
    EXPECT_EQ(
        log.problem_lines(),
        std::vector<std::string>{"poll error (still grinding): GET /pool/work returned 503 Service "
                                 "Unavailable: busy"});
    EXPECT_EQ(log.progress_lines(),
              std::vector<std::string>{"tip moved 100 -> 101, abandoning stale work"});
}

// The job ended (its block went in) while the watcher's poll was out; the
// answer, which names the height the block moved the tip to, is dropped.
TEST_F(TipWatcher, AnAnswerThatArrivesAfterTheJobEndedIsDropped) {
    const std::string reply = test::reply(200, work_at(101)).raw_response;
    test::ScriptedHttpServer server({test::drip("", reply, 2s, 2s)});
    TipWatch watch = watch_for(100, server.base_url());
    test::CapturedLog log;
    std::thread watcher([&] { watch_tip(watch, log); });
    // The stop must fall while the request is out. Sent earlier, it could end the watcher in its
    // wait, and no late answer would be tested.
    while (server.requests().empty())
        std::this_thread::sleep_for(10ms);
    watch.job_stop.request_stop();
    watcher.join();
    EXPECT_TRUE(log.progress_lines().empty());
    EXPECT_TRUE(log.problem_lines().empty());
}

// The job ends while the watcher's poll waits for a pool that answers
// slowly: the poll is cut off at once, so the next job never waits for it.
TEST_F(TipWatcher, TheJobsEndCutsItsPollOff) {
    test::ScriptedHttpServer server({test::stall("", 10s)});
    TipWatch watch = watch_for(100, server.base_url());
    test::CapturedLog log;
    std::thread watcher([&] { watch_tip(watch, log); });
    while (server.requests().empty())
        std::this_thread::sleep_for(10ms);
    const auto stopped = std::chrono::steady_clock::now();
    watch.job_stop.request_stop();
    watcher.join();
    // One second is far less than the 10 s stall or the 5 s given to the client, so passing means
    // the stop itself ended the request.
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 1s);
    EXPECT_TRUE(log.problem_lines().empty());
}

// The pushed height was 7 when the job's work was asked for, yet the work
// came at 6: the pool's tip went down (or the push was stale). That push is
// no news to the job; a later one is.
TEST_F(TipWatcher, APushTheJobsWorkContradictsIsNoNews) {
    pushed_->store(7);
    test::ScriptedHttpServer server({test::reply(200, work_at(6))});
    TipWatch watch = watch_for(6, server.base_url());
    // A push of 7 is above the job's 6 and would normally end it; being equal to the height known
    // before the work was asked for makes it old news. Storing 8 differs from that and is above 6,
    // so it counts.
    watch.pushed_before_work = 7;
    test::CapturedLog log;
    std::thread watcher([&] { watch_tip(watch, log); });
    // Longer than the one-second interval, so the watcher gets past its first wait with the old
    // push still in place.
    std::this_thread::sleep_for(1500ms);
    EXPECT_FALSE(watch.job_stop.stop_requested())
        << "abandoned for a push its own work contradicts";
    pushed_->store(8);
    watcher.join();
    EXPECT_EQ(log.progress_lines(),
              std::vector<std::string>{"tip moved 6 -> 8 (push), abandoning stale work"});
}

TEST_F(TipWatcher, EndsAtOnceWhenTheJobStops) {
    TipWatch watch = watch_for(100, "http://127.0.0.1:9");
    watch.poll_interval_secs = 1000;
    test::CapturedLog log;
    std::thread watcher([&] { watch_tip(watch, log); });
    // Gives the watcher time to settle into its 1000 s wait, so that the stop has to wake it.
    std::this_thread::sleep_for(300ms);
    const auto stopped = std::chrono::steady_clock::now();
    watch.job_stop.request_stop();
    watcher.join();
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 1s);
    EXPECT_TRUE(log.progress_lines().empty());
    EXPECT_TRUE(log.problem_lines().empty());
}

// A push wakes a watcher that waits out a long poll interval the moment it
// is stored, rather than at the next look.
TEST_F(TipWatcher, APushEndsTheWaitAtOnce) {
    TipWatch watch = watch_for(100, "http://127.0.0.1:9");
    watch.poll_interval_secs = 1000;
    test::CapturedLog log;
    // The result is true when a moved tip ended the watch. It is checked inside the thread because
    // std::thread discards return values.
    std::thread watcher([&] { EXPECT_TRUE(watch_tip(watch, log)); });
    std::this_thread::sleep_for(300ms);
    pushed_->store(101);
    watcher.join();
    EXPECT_TRUE(watch.job_stop.stop_requested()) << "the moved tip ends the job";
    EXPECT_EQ(log.progress_lines(),
              std::vector<std::string>{"tip moved 100 -> 101 (push), abandoning stale work"});
}

}  // namespace
}  // namespace varnholt
