// Shares and blocks on their way to the pool: the body of every hit of a
// job, the share sender's queue and verdicts, and the block's attempts.
#include "main/pool_client/submission.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "core/types/json/batch_writer.hpp"
#include "main/pool_client/client_signature.hpp"
#include "main/pool_client/share_sender.hpp"
#include "main/pool_client/submit_block.hpp"
#include "support/captured_log.hpp"
#include "support/http_test.hpp"
#include "support/record_fixtures.hpp"
#include "support/scripted_http_server.hpp"

namespace varnholt {
namespace {

using namespace std::chrono_literals;
using test::ScriptedAction;
using test::ScriptedHttpServer;

// Checks what reaches the pool for a hit: the text of a submission, how shares are queued and
// sent, and how a block is tried again. A SubmissionTemplate gives a body for each nonce and hash;
// shares carry it by shared pointer through the ShareSender's queue, while submit_block posts it
// directly and returns an outcome. A scripted HTTP server plays the pool and records the requests,
// so the tests compare counts, log lines and bodies with the script. Tests that depend on what is
// still queued first wait until a request has arrived.
const std::string ADDRESS = "91d90a07a739afeba4add28722e7eec855b414fb240162528c77d7a0637b835d";

// Each byte differs from its neighbours and the first is 200, above 127, so a reversed order or a
// signed byte would show in the text.
Hash counting_hash() {
    Hash hash;
    for (std::size_t i = 0; i < hash.size(); ++i)
        hash[i] = static_cast<std::uint8_t>(200 + i);
    return hash;
}

// The share sender's outcomes, counted as they come.
struct ShareTally {
    std::atomic<std::uint64_t> accepted{0};
    std::atomic<std::uint64_t> rejected{0};
    std::atomic<std::uint64_t> failed{0};
    std::atomic<std::uint64_t> dropped{0};
    // Of those dropped, the shares of developer jobs.
    std::atomic<std::uint64_t> developers_dropped{0};

    [[nodiscard]] ShareOutcomes outcomes() {
        return [this](ShareOutcome outcome, Payee payee, std::uint64_t count,
                      std::chrono::milliseconds) {
            // In the order of ShareOutcome's values.
            std::atomic<std::uint64_t>* const by_outcome[] = {&accepted, &rejected, &failed,
                                                              &dropped};
            *by_outcome[static_cast<std::size_t>(outcome)] += count;
            if (outcome == ShareOutcome::Dropped && payee == Payee::Developer)
                developers_dropped += count;
        };
    }
};

// The body written the plain way: the whole solved batch through the JSON library.
std::string expected_body(std::uint64_t nonce, const Hash& final_hash, const std::string& worker) {
    // The reference for the body checks starts from the full batch, not the condensed one, so an
    // error in condensing cannot cancel out.
    Batch solved = test::rich_batch();
    solved.extension = Extension{nonce, final_hash};
    // The members stand in a fixed order and the text is compared as a string, so an equal JSON
    // value in another order fails. The worker goes through dump(), as it may hold quotes.
    return R"({"batch":)" + write_batch(solved) + R"(,"client":"cpu","miner_addr":")" + ADDRESS +
           R"(","sig":")" + client_signature(ADDRESS) + R"(","worker":)" +
           nlohmann::json(worker).dump() + "}";
}

TEST(SubmissionTemplate, EveryHitsBodyIsTheSolvedBatchCompactWithMembersInOrder) {
    // One template serves three hits, so what an earlier body wrote must not leak into the next:
    // from the second hit to the third the nonce shrinks from 20 digits to 2.
    const SubmissionTemplate submission(condense(test::rich_batch()), ADDRESS, "rig \"1\"");
    const std::pair<std::uint64_t, Hash> hits[] = {
        {0, Hash{}}, {18446744073709551615u, counting_hash()}, {42, counting_hash()}};
    for (const auto& [nonce, hash] : hits) {
        const std::string body = submission.body(nonce, hash).text();
        EXPECT_EQ(body, expected_body(nonce, hash, "rig \"1\""));
        // The nonce is a bare number and the last member of its object; 18446744073709551615 needs
        // all 64 bits and would be rounded as a double.
        EXPECT_NE(body.find("\"nonce\":" + std::to_string(nonce) + "}"), std::string::npos);
    }
    EXPECT_EQ(submission.address_text(), ADDRESS);
    // A worker name that is not UTF-8 still gives valid JSON.
    EXPECT_TRUE(
        nlohmann::json::accept(SubmissionTemplate(condense(test::rich_batch()), ADDRESS, "\xFF")
                                   .body(1, counting_hash())
                                   .text()));
}

class Submission : public test::HttpTest {};

struct ShareCase {
    const char* name;
    ScriptedAction answer;
    ShareOutcome verdict;
    long status;
    std::string body;  // read for a rejection only
};

void PrintTo(const ShareCase& c, std::ostream* os) {
    *os << c.name;
}

// WithParamInterface and not TestWithParam, which would bring in a second ::testing::Test beside
// the one from the fixture.
class ShareVerdicts : public Submission, public ::testing::WithParamInterface<ShareCase> {};

TEST_P(ShareVerdicts, PostedOnceAndJudgedByTheStatusAlone) {
    ScriptedHttpServer server({GetParam().answer});
    const HttpClient client = *HttpClient::make(3s);
    const PendingShare share{
        std::make_shared<const SubmissionTemplate>(condense(test::rich_batch()), ADDRESS, "w"), 7,
        counting_hash()};
    // The added slash must not end up as "//pool/share"; the target is checked below.
    const ShareAnswer answer = submit_share(client, server.base_url() + "/", share);
    EXPECT_EQ(answer.verdict, GetParam().verdict);
    EXPECT_EQ(answer.status, GetParam().status);
    EXPECT_EQ(answer.body, GetParam().body);
    const auto requests = server.requests();
    // One request even when the connection closes without a reply: a share is not tried again.
    // ASSERT, because requests[0] is read next.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/pool/share");
    EXPECT_NE(requests[0].headers.find("Content-Type: application/json"), std::string::npos);
    EXPECT_EQ(requests[0].body, expected_body(7, counting_hash(), "w"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShareVerdicts,
    ::testing::Values(
        ShareCase{"ok", test::reply(200, "ok"), ShareOutcome::Accepted, 200, ""},
        ShareCase{"no_content", test::reply(204, ""), ShareOutcome::Accepted, 204, ""},
        ShareCase{"refused", test::reply(500, "no"), ShareOutcome::Rejected, 500, "no"},
        ShareCase{"not_found", test::reply(404, ""), ShareOutcome::Rejected, 404, ""},
        ShareCase{"no_answer", test::close_without_reply(), ShareOutcome::Failed, 0, ""}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The round trip a share's verdict is shown with runs from the request's
// start to the whole answer, or to the failure: a refusal whose body ends
// only when the pool closes, or a connection that ends without an answer,
// counts in full.
TEST_F(Submission, TheRoundTripReachesTheWholeAnswerOrTheFailure) {
    const PendingShare share{
        std::make_shared<const SubmissionTemplate>(condense(test::rich_batch()), ADDRESS, "w"), 7,
        counting_hash()};
    const HttpClient client = *HttpClient::make(3s);
    const std::pair<std::string, ShareOutcome> cases[] = {
        {"HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\n\r\nbusy",
         ShareOutcome::Rejected},
        {"", ShareOutcome::Failed}};
    for (const auto& [held_answer, verdict] : cases) {
        ScriptedHttpServer server({test::stall(held_answer, 300ms)});
        const ShareAnswer answer = submit_share(client, server.base_url() + "/", share);
        EXPECT_EQ(answer.verdict, verdict);
        EXPECT_GE(answer.round_trip, 300ms) << held_answer;
    }
}

// One line per ten seconds at most; the next names those left out.
TEST(ShareRejectionLog, AtMostOneLineAPeriodNamingThoseLeftOut) {
    using Clock = ShareRejectionLog::Clock;
    ShareRejectionLog rejections;
    const Clock::time_point t0{};
    // The pool's text has to stay within one log line, so CR and LF are written out as \x0d and
    // \x0a.
    EXPECT_EQ(rejections.line_for(400, "stale\r\nshare", t0),
              "share: pool rejected (status 400 Bad Request): stale\\x0d\\x0ashare");
    EXPECT_EQ(rejections.line_for(400, "stale", t0 + 1s), std::nullopt);
    EXPECT_EQ(rejections.line_for(409, "dup", t0 + 9999ms), std::nullopt);
    // The period is over at exactly 10 s, not at 9.999 s. The count covers the two lines held back
    // since the last one and then starts again at zero, so the next line has no suffix.
    EXPECT_EQ(rejections.line_for(409, "dup", t0 + 10s),
              "share: pool rejected (status 409 Conflict): dup (+2 more rejected since)");
    EXPECT_EQ(rejections.line_for(599, "", t0 + 25s),
              "share: pool rejected (status 599 <unknown status code>): ");
}

// Verdicts are counted as the answers come; the sender's threads send in the
// order the shares were queued.
TEST_F(Submission, ShareSenderCountsEveryVerdictAndLogsTheRejection) {
    ScriptedHttpServer server(
        {test::reply(200, "ok"), test::reply(400, "stale"), test::close_without_reply()});
    auto counts = std::make_shared<ShareTally>();
    test::CapturedLog log;
    auto sender = ShareSender::start(*HttpClient::make(3s), server.base_url(), counts->outcomes(),
                                     log, 1, SHARE_QUEUE_CAPACITY);
    ASSERT_TRUE(sender);
    const auto submission =
        std::make_shared<const SubmissionTemplate>(condense(test::rich_batch()), ADDRESS, "w");
    for (std::uint64_t nonce = 1; nonce <= 4; ++nonce)
        (*sender)->send(PendingShare{submission, nonce, counting_hash()});
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (counts->accepted + counts->rejected + counts->failed < 4 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    sender->reset();
    EXPECT_EQ(counts->accepted.load(), 1u);
    EXPECT_EQ(counts->rejected.load(), 1u);
    EXPECT_EQ(counts->failed.load(), 2u);
    EXPECT_EQ(counts->dropped.load(), 0u);
    EXPECT_EQ(log.problem_lines(),
              std::vector<std::string>{"share: pool rejected (status 400 Bad Request): stale"});
    EXPECT_TRUE(log.progress_lines().empty());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    for (std::uint64_t nonce = 1; nonce <= 4; ++nonce)
        EXPECT_EQ(requests[nonce - 1].body, expected_body(nonce, counting_hash(), "w"));
}

// Waits until `done`, or 30 s.
template <class Condition>
void wait_until(Condition done) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
}

// A pool away for 1.5 s: the shares whose connections it refused meanwhile
// reach it once it is back, each exactly once.
TEST_F(Submission, SharesThatNeverLeftAreSentOnceThePoolIsBack) {
    ScriptedHttpServer server({test::reply(200, "")}, 1500ms);
    auto counts = std::make_shared<ShareTally>();
    test::CapturedLog log;
    auto sender = ShareSender::start(*HttpClient::make(3s), server.base_url(), counts->outcomes(),
                                     log, 2, SHARE_QUEUE_CAPACITY, [] { return std::uint64_t{5}; });
    ASSERT_TRUE(sender);
    const auto submission =
        std::make_shared<const SubmissionTemplate>(condense(test::rich_batch()), ADDRESS, "w");
    for (std::uint64_t nonce = 1; nonce <= 3; ++nonce)
        (*sender)->send(PendingShare{submission, nonce, counting_hash(), 5});
    wait_until([&] { return counts->accepted + counts->failed + counts->dropped >= 3; });
    sender->reset();
    EXPECT_EQ(counts->accepted.load(), 3u);
    EXPECT_EQ(counts->failed.load(), 0u);
    std::set<std::string> bodies;
    for (const auto& request : server.requests())
        bodies.insert(request.body);
    EXPECT_EQ(server.requests().size(), 3u) << "no share twice";
    EXPECT_EQ(bodies.size(), 3u);
}

// A pool away long enough for the pauses to grow to their longest (0.2,
// 0.4, 0.8, 1.6 and 3.2 s, then 5 s): the share and the block it refused
// go as soon as another request of the miner's has an answer again, not up
// to a whole pause later, when their height may be gone.
TEST_F(Submission, HitsThatNeverLeftGoOnceThePoolAnswersAgain) {
    constexpr auto away = 7000ms;
    ScriptedHttpServer server({test::reply(200, "ok")}, away);
    const auto answers = std::make_shared<AnswerCount>();
    const auto submission =
        std::make_shared<const SubmissionTemplate>(condense(test::rich_batch()), ADDRESS, "w");
    test::CapturedLog log;
    ShareTally counts;
    auto sender =
        ShareSender::start(*HttpClient::make(3s, answers), server.base_url(), counts.outcomes(),
                           log, 1, SHARE_QUEUE_CAPACITY, [] { return std::uint64_t{5}; });
    ASSERT_TRUE(sender);
    (*sender)->send(PendingShare{submission, 1, counting_hash(), 5});
    std::atomic<bool> block_accepted{false};
    std::thread block([&] {
        block_accepted =
            submit_block(*HttpClient::make(20s, answers), server.base_url(), *submission, 2,
                         counting_hash(), 5, log) == BlockOutcome::Accepted;
    });
    std::this_thread::sleep_for(away + 500ms);
    ASSERT_EQ(server.requests().size(), 0u) << "the hits' next attempts are seconds away";
    ASSERT_TRUE(HttpClient::make(3s, answers)->get(server.base_url() + "/pool/work"));
    const auto answered = std::chrono::steady_clock::now();
    wait_until([&] { return counts.accepted > 0 && block_accepted; });
    const auto waited = std::chrono::steady_clock::now() - answered;
    block.join();
    sender->reset();
    EXPECT_EQ(counts.accepted.load(), 1u);
    EXPECT_TRUE(block_accepted);
    EXPECT_LT(waited, 2s) << "the pauses went on after the pool's answer";
    EXPECT_EQ(server.requests().size(), 3u);
}

// A share whose request may have reached the pool (the connection dropped
// after it was sent) is never sent again; one that never left is given up
// once the pool has moved past its height, and counted dropped when the
// stop comes while it waits.
TEST_F(Submission, SharesAreSentAgainOnlyWhileTheyCannotHaveReachedThePoolAndAreCurrent) {
    ScriptedHttpServer dropping({test::close_without_reply()});
    const test::RefusingPort away;
    std::atomic<std::uint64_t> tip{5};
    const auto submission =
        std::make_shared<const SubmissionTemplate>(condense(test::rich_batch()), ADDRESS, "w");
    test::CapturedLog log;

    ShareTally reached;
    auto sender = ShareSender::start(*HttpClient::make(3s), dropping.base_url(), reached.outcomes(),
                                     log, 1, SHARE_QUEUE_CAPACITY, [&tip] { return tip.load(); });
    (*sender)->send(PendingShare{submission, 1, counting_hash(), 5});
    wait_until([&] { return reached.failed > 0; });
    std::this_thread::sleep_for(500ms);
    sender->reset();
    EXPECT_EQ(reached.failed.load(), 1u);
    EXPECT_EQ(dropping.requests().size(), 1u) << "never sent again";

    ShareTally passed;
    sender = ShareSender::start(*HttpClient::make(3s), away.base_url(), passed.outcomes(), log, 1,
                                SHARE_QUEUE_CAPACITY, [&tip] { return tip.load(); });
    (*sender)->send(PendingShare{submission, 2, counting_hash(), 5});
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(passed.failed.load(), 0u) << "still waiting for the pool";
    tip.store(6);
    wait_until([&] { return passed.failed > 0; });
    EXPECT_EQ(passed.failed.load(), 1u);

    ShareTally stopped;
    sender = ShareSender::start(*HttpClient::make(3s), away.base_url(), stopped.outcomes(), log, 1,
                                SHARE_QUEUE_CAPACITY, [&tip] { return tip.load(); });
    (*sender)->send(PendingShare{submission, 3, counting_hash(), 6});
    std::this_thread::sleep_for(300ms);
    const auto stopping = std::chrono::steady_clock::now();
    (*sender)->finish(2s);
    EXPECT_LE(std::chrono::steady_clock::now() - stopping, 1s) << "the wait ends at the stop";
    EXPECT_EQ(stopped.dropped.load(), 1u);
    EXPECT_EQ(stopped.failed.load(), 0u);
}

// With every request slot waiting on a pool that does not answer, the queue
// fills; the oldest shares make way and are counted, the newest are sent.
TEST_F(Submission, ShareSenderDropsTheOldestWhenItsQueueIsFull) {
    ScriptedHttpServer server({test::stall("", 2500ms), test::reply(200, "ok")});
    auto counts = std::make_shared<ShareTally>();
    test::CapturedLog log;
    auto sender =
        ShareSender::start(*HttpClient::make(3s), server.base_url(), counts->outcomes(), log, 1, 2);
    ASSERT_TRUE(sender);
    const auto submission =
        std::make_shared<const SubmissionTemplate>(condense(test::rich_batch()), ADDRESS, "w");
    (*sender)->send(PendingShare{submission, 1, counting_hash()});
    while (server.requests().empty())
        std::this_thread::sleep_for(5ms);
    for (std::uint64_t nonce = 2; nonce <= 6; ++nonce)
        (*sender)->send(PendingShare{submission, nonce, counting_hash()});
    EXPECT_EQ(counts->dropped.load(), 3u);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (counts->accepted < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    sender->reset();
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].body, expected_body(5, counting_hash(), "w"));
    EXPECT_EQ(requests[2].body, expected_body(6, counting_hash(), "w"));
}

// While the pool keeps the only request slot waiting, shares of three jobs
// arrive: the waiting shares of the first job (the developer's) give way to
// the third's, are counted as dropped, the developer's, and its submission
// text is freed; the others are sent.
TEST_F(Submission, QueuedSharesHoldAtMostTwoJobsTexts) {
    ScriptedHttpServer server({test::stall("", 1500ms), test::reply(200, "ok")});
    ShareTally counts;
    test::CapturedLog log;
    auto sender =
        ShareSender::start(*HttpClient::make(3s), server.base_url(), counts.outcomes(), log, 1);
    ASSERT_TRUE(sender);
    const auto job = [](std::string_view worker) {
        return std::make_shared<const SubmissionTemplate>(condense(test::rich_batch()), ADDRESS,
                                                          worker);
    };
    (*sender)->send(PendingShare{job("in-flight"), 1, counting_hash()});
    while (server.requests().empty())
        std::this_thread::sleep_for(5ms);
    auto first = job("first");
    const std::weak_ptr<const SubmissionTemplate> first_text = first;
    (*sender)->send(PendingShare{first, 2, counting_hash(), 0, Payee::Developer});
    (*sender)->send(PendingShare{std::move(first), 3, counting_hash(), 0, Payee::Developer});
    (*sender)->send(PendingShare{job("second"), 4, counting_hash()});
    EXPECT_FALSE(first_text.expired());
    EXPECT_EQ(counts.dropped.load(), 0u);
    (*sender)->send(PendingShare{job("third"), 5, counting_hash()});
    EXPECT_TRUE(first_text.expired()) << "the first job's text is freed";
    EXPECT_EQ(counts.dropped.load(), 2u);
    EXPECT_EQ(counts.developers_dropped.load(), 2u);
    (*sender)->finish(10s);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].body, expected_body(4, counting_hash(), "second"));
    EXPECT_EQ(requests[2].body, expected_body(5, counting_hash(), "third"));
    EXPECT_EQ(counts.accepted.load(), 2u);
    EXPECT_EQ(counts.failed.load(), 1u);
}

// The orderly stop: queued shares get the grace to go out; past it, the one
// still waiting for its answer is cut off (failed), and those never sent are
// dropped, each counted as its job's payee's.
TEST_F(Submission, ShareSenderFinishGivesTheGraceThenCutsOff) {
    ScriptedHttpServer server({test::stall("", 10s)});
    ShareTally counts;
    test::CapturedLog log;
    auto sender =
        ShareSender::start(*HttpClient::make(3s), server.base_url(), counts.outcomes(), log, 1, 8);
    ASSERT_TRUE(sender);
    const auto submission =
        std::make_shared<const SubmissionTemplate>(condense(test::rich_batch()), ADDRESS, "w");
    for (std::uint64_t nonce = 1; nonce <= 3; ++nonce)
        (*sender)->send(PendingShare{submission, nonce, counting_hash(), 0,
                                     nonce == 3 ? Payee::Developer : Payee::User});
    while (server.requests().empty())
        std::this_thread::sleep_for(5ms);
    (*sender)->finish(300ms);
    EXPECT_EQ(counts.accepted.load(), 0u);
    EXPECT_EQ(counts.failed.load(), 1u);
    EXPECT_EQ(counts.dropped.load(), 2u);
    EXPECT_EQ(counts.developers_dropped.load(), 1u);
    (*sender)->send(PendingShare{submission, 4, counting_hash(), 0, Payee::Developer});
    EXPECT_EQ(server.requests().size(), 1u) << "nothing is taken after the stop";
    EXPECT_EQ(counts.dropped.load(), 3u) << "a share given after the stop is dropped, and counted";
    EXPECT_EQ(counts.developers_dropped.load(), 2u);
}

// What one script must lead to. requests is compared with both the calls of the attempt callback
// and the posts the server saw, so an extra try that goes unreported shows.
struct BlockCase {
    const char* name;
    std::vector<ScriptedAction> script;
    BlockOutcome outcome;
    std::size_t requests;
    std::vector<std::string> progress;        // exact
    std::vector<std::string> problem_starts;  // each problem line starts with its own
};

// Test names show the case name, not the bytes of the case.
void PrintTo(const BlockCase& c, std::ostream* os) {
    *os << c.name;
}

class BlockSubmission : public Submission, public ::testing::WithParamInterface<BlockCase> {};

// The block's height is taken after its third attempt: a block without a
// verdict by then is given up.
TEST_P(BlockSubmission, RetriesOnlyAttemptsWithoutAVerdict) {
    const BlockCase& c = GetParam();
    ScriptedHttpServer server(c.script);
    const HttpClient client = *HttpClient::make(std::chrono::seconds(5));
    test::CapturedLog log;
    const SubmissionTemplate submission(condense(test::rich_batch()), ADDRESS, "w");
    std::size_t attempts = 0;
    const BlockOutcome outcome = submit_block(
        client, server.base_url(), submission, 34, counting_hash(), 12, log,
        {.height_open = [&] { return attempts < 3; }, .on_attempt = [&] { ++attempts; }});
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(attempts, c.requests);
    EXPECT_EQ(server.requests().size(), c.requests);
    for (const auto& request : server.requests()) {
        EXPECT_EQ(request.target, "/pool/submit");
        EXPECT_EQ(request.body, expected_body(34, counting_hash(), "w"));
    }
    EXPECT_EQ(log.progress_lines(), c.progress);
    const auto problems = log.problem_lines();
    ASSERT_EQ(problems.size(), c.problem_starts.size());
    for (std::size_t i = 0; i < problems.size(); ++i) {
        EXPECT_TRUE(problems[i].starts_with(c.problem_starts[i])) << problems[i];
        // A start that ends in ": " is followed by the reason.
        if (c.problem_starts[i].ends_with(": ")) {
            EXPECT_GT(problems[i].size(), c.problem_starts[i].size()) << problems[i];
        }
    }
}

const char* const PROXY_PAGE = "<html><body><h1>503 Service Unavailable</h1></body></html>";

INSTANTIATE_TEST_SUITE_P(
    Cases, BlockSubmission,
    ::testing::Values(
        BlockCase{"accepted_first_time",
                  {test::reply(200, "ok")},
                  BlockOutcome::Accepted,
                  1,
                  {"submit: pool accepted (status 200 OK): ok (h=12 nonce=34 attempt=1)"},
                  {}},
        BlockCase{"transport_failure_then_200",
                  {test::close_without_reply(), test::reply(200, "ok")},
                  BlockOutcome::Accepted,
                  2,
                  {"submit: pool accepted (status 200 OK): ok (h=12 nonce=34 attempt=2)"},
                  {"submit: transport error (attempt 1): "}},
        BlockCase{"400_is_not_retried",
                  {test::reply(400, "stale"), test::reply(200, "ok")},
                  BlockOutcome::HeightTaken,
                  1,
                  {"submit: pool rejected (status 400 Bad Request): stale (h=12 nonce=34 "
                   "attempt=1)"},
                  {}},
        // A proxy's error page or a pool restarting is no verdict: the block
        // is tried again.
        BlockCase{"503_then_200",
                  {test::reply(503, PROXY_PAGE, "text/html"), test::reply(200, "ok")},
                  BlockOutcome::Accepted,
                  2,
                  {"submit: pool accepted (status 200 OK): ok (h=12 nonce=34 attempt=2)"},
                  {"submit: pool error (attempt 1): status 503 Service Unavailable: <html>"}},
        BlockCase{"5xx_three_times",
                  {test::reply(500, "restarting"), test::reply(502, PROXY_PAGE, "text/html"),
                   test::reply(503, PROXY_PAGE, "text/html")},
                  BlockOutcome::Failed,
                  3,
                  {},
                  {"submit: pool error (attempt 1): status 500 Internal Server Error: "
                   "restarting",
                   "submit: pool error (attempt 2): status 502 Bad Gateway: <html>",
                   "submit: pool error (attempt 3): status 503 Service Unavailable: <html>",
                   "submit: given up (h=12 nonce=34) after 3 attempts over "}},
        // The first attempt may have reached the pool: a later refusal (here
        // the pool's "duplicate") is no proof the block is lost.
        BlockCase{"lost_answer_then_409_is_unconfirmed",
                  {test::close_without_reply(), test::reply(409, "duplicate")},
                  BlockOutcome::Unconfirmed,
                  2,
                  {"submit: pool rejected (status 409 Conflict): duplicate (h=12 nonce=34 "
                   "attempt=2)"},
                  {"submit: transport error (attempt 1): ",
                   "submit: unconfirmed (h=12 nonce=34): an earlier attempt lost its answer"}},
        BlockCase{"503_then_400_is_unconfirmed",
                  {test::reply(503, PROXY_PAGE, "text/html"), test::reply(400, "stale")},
                  BlockOutcome::Unconfirmed,
                  2,
                  {"submit: pool rejected (status 400 Bad Request): stale (h=12 nonce=34 "
                   "attempt=2)"},
                  {"submit: pool error (attempt 1): status 503 Service Unavailable: ",
                   "submit: unconfirmed (h=12 nonce=34): "}},
        BlockCase{"204_with_empty_body",
                  {test::reply(204, "")},
                  BlockOutcome::Accepted,
                  1,
                  {"submit: pool accepted (status 204 No Content):  (h=12 nonce=34 attempt=1)"},
                  {}},
        // The pool's text cannot end the line, start one of its own or
        // reach the terminal as a command.
        BlockCase{"body_with_control_characters",
                  {test::reply(400, std::string("no\x1b[2J\r\nBLOCK FOUND: x\x07\0!", 25))},
                  BlockOutcome::Rejected,
                  1,
                  {"submit: pool rejected (status 400 Bad Request): "
                   "no\\x1b[2J\\x0d\\x0aBLOCK FOUND: x\\x07\\x00! (h=12 nonce=34 attempt=1)"},
                  {}},
        BlockCase{"three_transport_failures",
                  {test::close_without_reply()},
                  BlockOutcome::Failed,
                  3,
                  {},
                  {"submit: transport error (attempt 1): ", "submit: transport error (attempt 2): ",
                   "submit: transport error (attempt 3): ",
                   "submit: given up (h=12 nonce=34) after 3 attempts over "}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// An outage longer than three attempts: the block is tried on, with a
// growing pause, until the pool answers; failed attempts past the third
// have no line of their own.
TEST_F(Submission, ABlockIsTriedThroughAnOutageWhileItsHeightIsOpen) {
    ScriptedHttpServer server({test::close_without_reply(), test::close_without_reply(),
                               test::close_without_reply(), test::close_without_reply(),
                               test::reply(200, "ok")});
    const HttpClient client = *HttpClient::make(5s);
    test::CapturedLog log;
    const SubmissionTemplate submission(condense(test::rich_batch()), ADDRESS, "w");
    std::vector<std::chrono::steady_clock::time_point> sent;
    EXPECT_EQ(
        submit_block(client, server.base_url(), submission, 34, counting_hash(), 12, log,
                     {.on_attempt = [&] { sent.push_back(std::chrono::steady_clock::now()); }}),
        BlockOutcome::Accepted);
    ASSERT_EQ(sent.size(), 5u);
    // 200 ms, doubling.
    for (std::size_t i = 1; i < sent.size(); ++i)
        EXPECT_GE(sent[i] - sent[i - 1], RetryPause::FIRST * (1 << (i - 1))) << i;
    EXPECT_EQ(log.progress_lines(),
              std::vector<std::string>{
                  "submit: pool accepted (status 200 OK): ok (h=12 nonce=34 attempt=5)"});
    EXPECT_EQ(log.problem_lines().size(), 3u);
}

// A block is given up when its tries grow too old, with a line that says
// so, how often it was tried and why the last attempt failed.
TEST_F(Submission, ABlockWithoutAVerdictIsGivenUpInTheEnd) {
    ScriptedHttpServer server({test::reply(503, "restarting")});
    const HttpClient client = *HttpClient::make(5s);
    test::CapturedLog log;
    const SubmissionTemplate submission(condense(test::rich_batch()), ADDRESS, "w");
    std::size_t attempts = 0;
    EXPECT_EQ(submit_block(client, server.base_url(), submission, 34, counting_hash(), 12, log,
                           {.on_attempt = [&] { ++attempts; }, .longest = 1s}),
              BlockOutcome::Failed);
    EXPECT_EQ(attempts, 3u) << "at 0, 0.2 and 0.6 s";
    const std::string line = log.problem_lines().back();
    EXPECT_TRUE(line.starts_with("submit: given up (h=12 nonce=34) after 3 attempts over 1."))
        << line;
    EXPECT_TRUE(line.ends_with(" s: status 503 Service Unavailable: restarting")) << line;
}

// The stop leaves a block still being tried: failed when no attempt can have
// reached the pool (none could connect), unconfirmed when one may have.
TEST_F(Submission, TheStopLeavesABlockUnconfirmedOnlyWhenAnAttemptMayHaveReachedThePool) {
    ScriptedHttpServer dropping({test::close_without_reply()});
    const struct {
        std::string base_url;
        BlockOutcome outcome;
    } cases[] = {
        {"http://127.0.0.1:9", BlockOutcome::Failed},
        {dropping.base_url(), BlockOutcome::Unconfirmed},
    };
    for (const auto& [base_url, outcome] : cases) {
        const HttpClient client = *HttpClient::make(5s);
        test::CapturedLog log;
        const SubmissionTemplate submission(condense(test::rich_batch()), ADDRESS, "w");
        std::atomic<bool> leave{false};
        std::size_t attempts = 0;
        EXPECT_EQ(submit_block(client, base_url, submission, 34, counting_hash(), 12, log,
                               {.leave = &leave,
                                .on_attempt =
                                    [&] {
                                        if (++attempts == 2)
                                            leave.store(true);
                                    }}),
                  outcome)
            << base_url;
        EXPECT_EQ(attempts, 2u);
        EXPECT_TRUE(log.problem_lines().back().starts_with(
            "submit: left at the stop (h=12 nonce=34) after 2 attempts over "))
            << log.problem_lines().back();
    }
}

// A refusal is a lost reward only when the block could have won: the pool
// calling it stale, or the tip moving past its height before the answer,
// tells of a race lost. Either way its line is the pool's verdict as ever.
TEST_F(Submission, ARefusalOfATakenHeightIsToldApart) {
    struct Case {
        std::string answer;
        bool tip_moved;
        BlockOutcome outcome;
    };
    const Case cases[] = {
        {"stale height 9 (current 10)", false, BlockOutcome::HeightTaken},
        {"Block is STALE", false, BlockOutcome::HeightTaken},
        {"bad signature", true, BlockOutcome::HeightTaken},
        {"bad signature", false, BlockOutcome::Rejected},
        {"duplicate", false, BlockOutcome::Rejected},
        {"", false, BlockOutcome::Rejected},
    };
    for (const Case& c : cases) {
        ScriptedHttpServer server({test::reply(400, c.answer)});
        const HttpClient client = *HttpClient::make(5s);
        test::CapturedLog log;
        const SubmissionTemplate submission(condense(test::rich_batch()), ADDRESS, "w");
        EXPECT_EQ(submit_block(client, server.base_url(), submission, 34, counting_hash(), 12, log,
                               {.height_open = [&c] { return !c.tip_moved; }, .on_attempt = {}}),
                  c.outcome)
            << c.answer << (c.tip_moved ? ", the tip moved" : "");
        EXPECT_EQ(server.requests().size(), 1u);
        EXPECT_EQ(log.progress_lines(),
                  std::vector<std::string>{"submit: pool rejected (status 400 Bad Request): " +
                                           c.answer + " (h=12 nonce=34 attempt=1)"});
        EXPECT_TRUE(log.problem_lines().empty());
    }
}

// The block's one attempt went out on a kept connection that died before
// any answer; the HTTP library sent it again on a new one, and the pool
// called that copy a duplicate. The pool may well hold the block.
TEST_F(Submission, ABlockSentAgainAndThenRefusedIsUnconfirmed) {
    ScriptedHttpServer server(
        {test::kept_reply(200, "ok"), test::close_without_reply(), test::reply(409, "duplicate")});
    const HttpClient client = *HttpClient::make(5s);
    ASSERT_TRUE(client.get(server.base_url() + "/warm"));  // the connection the block reuses
    test::CapturedLog log;
    const SubmissionTemplate submission(condense(test::rich_batch()), ADDRESS, "w");
    std::size_t attempts = 0;
    EXPECT_EQ(submit_block(client, server.base_url(), submission, 34, counting_hash(), 12, log,
                           {.on_attempt = [&] { ++attempts; }}),
              BlockOutcome::Unconfirmed);
    EXPECT_EQ(attempts, 1u);
    ASSERT_EQ(server.requests().size(), 3u);
    EXPECT_EQ(server.requests()[1].body, expected_body(34, counting_hash(), "w"));
    EXPECT_EQ(server.requests()[2].body, server.requests()[1].body);
    EXPECT_EQ(log.progress_lines(),
              std::vector<std::string>{"submit: pool rejected (status 409 Conflict): duplicate "
                                       "(h=12 nonce=34 attempt=1)"});
    EXPECT_EQ(log.problem_lines(),
              std::vector<std::string>{
                  "submit: unconfirmed (h=12 nonce=34): the attempt went out again after its first "
                  "connection failed before an answer, so the pool may have taken the block then; "
                  "ask the pool"});
}

}  // namespace
}  // namespace varnholt
