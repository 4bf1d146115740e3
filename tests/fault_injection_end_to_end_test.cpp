// The pool misbehaves in every way the tests can make it; the miner reports
// what it must, keeps running, and loses no share or block that the pool
// could have received.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "main/pool_client/fetch_work.hpp"
#include "main/pool_client/share_sender.hpp"
#include "main/pool_client/submission.hpp"
#include "support/build_kind.hpp"
#include "support/end_to_end.hpp"
#include "support/http_test.hpp"
#include "support/large_replies.hpp"
#include "support/record_fixtures.hpp"
#include "testpool/chaos.hpp"

namespace varnholt {
namespace {

using namespace test;

const std::string NEVER = std::string(64, '0');
// A quarter of all nonces. (Spelt out: GCC 12 takes "4" + std::string(63, '0')
// here for an overflow.)
const std::string QUARTER = "4000000000000000000000000000000000000000000000000000000000000000";

std::vector<std::string> miner_options(const TestPool& pool, const std::string& poll_secs = "2") {
    return {"--pool-url", pool.url(), "--address",   ADDRESS,
            "--threads",  "2",        "--poll-secs", poll_secs};
}

// Every block the miner found while the pool was up reached it.
void expect_every_block_delivered(const RunningProcess& miner, const RunningProcess& pool) {
    const std::string out = miner.out();
    for (std::size_t i = 0;; ++i) {
        const std::string found = line_starting(out, "BLOCK FOUND: ", i);
        if (found.empty())
            break;
        EXPECT_NE(pool.out().find("block: accepted height=" + field(found, "height") +
                                  " nonce=" + field(found, "nonce")),
                  std::string::npos)
            << found;
    }
}

class FaultInjection : public HttpTest {
  protected:
    void SetUp() override { ASSERT_TRUE(pool_port_free()); }

    // A file under a fresh temporary folder, removed after the test.
    std::string temporary_file(const std::string& name, const std::string& content) {
        if (folder_.empty()) {
            char pattern[] = "/tmp/varnholt-faults-XXXXXX";
            folder_ = ::mkdtemp(pattern);
        }
        const std::string path = folder_ + "/" + name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    void TearDown() override {
        if (!folder_.empty())
            std::filesystem::remove_all(folder_);
    }

  private:
    std::string folder_;
};

TEST_F(FaultInjection, PoolKilledMidJobAndRestarted) {
    auto pool = start_pool({"--share-target", QUARTER, "--block-target", NEVER});
    auto miner = start_miner(miner_options(pool, "1"));
    ASSERT_TRUE(pool->wait_for_out("share: valid", SLOW_STEP)) << pool->out();
    pool->stop();
    EXPECT_TRUE(miner->wait_for_err("poll error (still grinding): ", 30s)) << miner->err();

    auto restarted = start_pool({"--share-target", QUARTER, "--block-target", NEVER}, pool.port);
    // The same height serves the same batch, so the job in hand stays valid.
    EXPECT_TRUE(restarted->wait_for_out("share: valid", SLOW_STEP)) << restarted->out();
    EXPECT_FALSE(miner->wait_for_exit(0s)) << "still running";
    restarted->stop();
    EXPECT_EQ(count_of(restarted->out(), "share: invalid"), 0u) << restarted->out();
}

TEST_F(FaultInjection, RefusedWorkRequestsThenRecovery) {
    auto pool = start_pool({"--work-status", "503", "--work-body", "busy"});
    auto miner = start_miner(miner_options(pool, "0"));
    EXPECT_TRUE(miner->wait_for_err(
        "fetch_work error: GET /pool/work returned 503 Service Unavailable: busy — retrying in 1s",
        30s));
    ASSERT_TRUE(pool_control("/test/work-status?code=404&body=gone", pool.url()));
    EXPECT_TRUE(miner->wait_for_err(
        "fetch_work error: GET /pool/work returned 404 Not Found: gone — retrying in 1s", 30s))
        << miner->err();
    ASSERT_TRUE(pool_control("/test/work-status?code=0", pool.url()));
    EXPECT_TRUE(miner->wait_for_out("new work: height=1 ", 30s)) << miner->out();
    EXPECT_FALSE(miner->wait_for_exit(0s));
}

TEST_F(FaultInjection, WorkReplySlowerThanTheTimeout) {
    auto pool = start_pool({"--work-delay-ms", "16000"});
    auto miner = start_miner(miner_options(pool, "0"));
    EXPECT_TRUE(miner->wait_for_err(
        " failed: timed out waiting for the response after 15000 ms — retrying in 1s", 40s))
        << miner->err();
    EXPECT_FALSE(miner->wait_for_exit(0s));
}

// Only an empty line ends a reply's headers: lines of white space that keep
// coming do not hold the request beyond its time-out.
TEST_F(FaultInjection, HeaderBlockThatNeverEndsTimesOut) {
    auto pool = start_pool({"--endless-work-headers"});
    auto miner = start_miner(miner_options(pool, "0"));
    EXPECT_TRUE(miner->wait_for_err(
        " failed: timed out waiting for the response after 15000 ms — retrying in 1s", 40s))
        << miner->err();
    EXPECT_TRUE(pool->wait_for_out("work: fault endless-headers\n", 1s)) << pool->out();
    EXPECT_FALSE(miner->wait_for_exit(0s));
}

// A body with terminal escapes, line breaks, a bell and a NUL, shaped to
// look like a line of the miner's own, then 200 KB more: the miner's line
// carries it escaped and cut, and stays one line.
TEST_F(FaultInjection, PoolTextInALogLineIsEscapedAndCut) {
    const std::string body =
        std::string("\x1b[31mred\r\n\x07\0BLOCK FOUND: height=1 nonce=2 hash=00\n", 50) +
        std::string(200'000, 'x');
    auto pool = start_pool(
        {"--work-status", "500", "--work-body-file", temporary_file("hostile_body", body)});
    auto miner = start_miner(miner_options(pool, "0"));
    ASSERT_TRUE(miner->wait_for_err(" — retrying in 1s\n", 30s, 2)) << miner->err().substr(0, 500);
    miner->stop();
    const std::string err = miner->err();
    const std::string line = line_starting(err, "fetch_work error: ");
    EXPECT_TRUE(line.starts_with(
        "fetch_work error: GET /pool/work returned 500 Internal Server Error: "
        "\\x1b[31mred\\x0d\\x0a\\x07\\x00BLOCK FOUND: height=1 nonce=2 hash=00\\x0axxxx"))
        << line.substr(0, 200);
    EXPECT_TRUE(line.ends_with(" bytes left out] — retrying in 1s"))
        << line.substr(line.size() - 80);
    EXPECT_LT(line.size(), 4096u + 200u);
    for (const char c : err)
        EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << static_cast<int>(c);
    EXPECT_EQ(count_of(err, "\n"), count_of(err, "fetch_work error: ")) << "each line whole";
    EXPECT_EQ(count_of(miner->out(), "BLOCK FOUND"), 0u);
}

TEST_F(FaultInjection, BodyCutShort) {
    auto pool = start_pool({"--truncate-work"});
    auto miner = start_miner(miner_options(pool, "0"));
    EXPECT_TRUE(miner->wait_for_err("fetch_work error: parse /pool/work JSON: ", 30s, 2))
        << miner->err();
    EXPECT_FALSE(miner->wait_for_exit(0s));
}

std::string reply_with_batch(const std::string& height, const std::string& target,
                             const std::string& batch) {
    return R"({"height":)" + height + R"(,"target":")" + target + R"(","batch":)" + batch + "}";
}

struct HostileReply {
    const char* name;
    std::string body;
    std::string miner_line;  // expected on standard output or standard error
};

TEST_F(FaultInjection, MalformedAndHostileReplies) {
    const std::string target = std::string(64, 'f');
    const std::vector<HostileReply> cases = {
        {"deeply_nested",
         reply_with_batch("1", target, std::string(200'000, '[') + std::string(200'000, ']')),
         "fetch_work error: parse /pool/work JSON: recursion limit exceeded at line 1 column "},
        {"height_beyond_64_bits", reply_with_batch("18446744073709551616", target, "{}"),
         "fetch_work error: parse /pool/work JSON: "},
        {"invalid_utf8",
         R"({"height":1,"target":"ff)" + std::string("\xC3\x28") + R"(","batch":{}})",
         "fetch_work error: parse /pool/work JSON: "},
        {"batch_of_wrong_shape", reply_with_batch("1", target, "[1,2]"),
         "fetch_work error: deserialize batch: "},
        {"fifty_megabytes", reply_with_batch("7", target, reveal_batch(130, 100'000)),
         "new work: height=7 "},
    };
    for (const HostileReply& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = temporary_file(c.name, c.body);
        auto pool = start_pool({"--work-reply-file", file});
        auto miner = start_miner(miner_options(pool, "2"));
        const bool seen = c.miner_line.starts_with("new work")
                              ? miner->wait_for_out(c.miner_line, SLOW_STEP)
                              : miner->wait_for_err(c.miner_line, SLOW_STEP);
        EXPECT_TRUE(seen) << miner->out() << miner->err().substr(0, 2000);
        EXPECT_FALSE(miner->wait_for_exit(0s)) << "still running";
        miner->stop();
        pool->stop();
    }
}

// A reply of Commits, `size` bytes or a little less: the shape of the
// largest replies, mostly arrays of numbers.
std::size_t peak_resident_bytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:"))
            return std::stoull(line.substr(6)) * 1024;
    }
    return 0;
}

// The reply is read as it arrives and each transaction is kept only as its
// id and its text for the submissions: no tree of the reply, no second copy.
TEST_F(FaultInjection, LargeReplyIsReadInLittleMemory) {
    if (test::UNDER_SANITIZER)
        GTEST_SKIP() << "a sanitizer's own memory would be counted";
    if (!MINER_EMULATOR.empty())
        GTEST_SKIP() << "the emulator's own memory would be counted";
    const std::string body = commit_reply(40'000'000);
    auto pool = start_pool({"--work-reply-file", temporary_file("commits", body)});
    auto miner = start_miner(miner_options(pool, "0"));
    ASSERT_TRUE(miner->wait_for_out("new work: height=9 ", SLOW_STEP)) << miner->err();
    // Long enough for the job's submission text and one poll of the tip watcher.
    std::this_thread::sleep_for(3s);
    const std::size_t peak = peak_resident_bytes(miner->pid());
    EXPECT_GT(peak, 0u);
    EXPECT_LE(peak, body.size() * 3 / 2 + 20'000'000) << "peak " << peak << " bytes";
    miner->stop();
    pool->stop();
}

// Every work answer is a 503 with a 60 MB page: only its start is kept for
// the error line, so the miner's peak stays far below the page.
TEST_F(FaultInjection, HugeErrorPagesAreReadInLittleMemory) {
    if (test::UNDER_SANITIZER)
        GTEST_SKIP() << "a sanitizer's own memory would be counted";
    if (!MINER_EMULATOR.empty())
        GTEST_SKIP() << "the emulator's own memory would be counted";
    const std::string page = "<html>" + std::string(60'000'000, 'x') + "</html>";
    auto pool = start_pool(
        {"--work-status", "503", "--work-body-file", temporary_file("error_page", page)});
    auto miner = start_miner(miner_options(pool, "0"));
    ASSERT_TRUE(miner->wait_for_err("fetch_work error: ", 60s, 3)) << miner->err();
    const std::string line = line_starting(miner->err(), "fetch_work error: ");
    EXPECT_TRUE(
        line.starts_with("fetch_work error: GET /pool/work returned 503 Service "
                         "Unavailable: <html>xxx"))
        << line.substr(0, 200);
    const std::size_t peak = peak_resident_bytes(miner->pid());
    EXPECT_GT(peak, 0u);
    EXPECT_LT(peak, 128'000'000u) << "peak " << peak << " bytes";
    miner->stop();
    pool->stop();
}

// The chaos pool stops while it holds an answer meant to come after the
// miner's time-out: the answer is dropped, not sent early, so the ledger's
// word that it never reached the miner holds.
TEST_F(FaultInjection, AChaosPoolStoppedDuringALateAnswerDropsIt) {
    std::uint64_t seed = 0;
    while (testpool::Chaos(seed, 1.0).next(testpool::Route::Work) != testpool::Fault::SlowPast)
        ++seed;
    const std::string ledger = temporary_file("ledger.jsonl", "");
    auto pool =
        start_pool({"--chaos", std::to_string(seed), "--chaos-rate", "1", "--ledger", ledger});
    std::string url = pool.url() + "/pool/work?worker=w&client=cpu&sig=&address=";
    url.append(ADDRESS);
    std::optional<Result<HttpResponse>> answer;
    std::thread asker([&answer, &url] { answer = HttpClient::make(30s)->get(url); });
    const bool held = pool->wait_for_out("chaos: work fault=slow_past_timeout", 30s);
    pool->stop();
    asker.join();
    ASSERT_TRUE(held) << pool->out();
    ASSERT_TRUE(answer);
    EXPECT_FALSE(*answer) << "the late answer came early, status " << (*answer)->status;
    std::ifstream lines(ledger);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    const nlohmann::json entry = nlohmann::json::parse(line);
    EXPECT_EQ(entry["kind"], "work");
    EXPECT_EQ(entry["fault"], "slow_past_timeout");
    EXPECT_EQ(entry["delivered"], false);
}

// A share and a block the pool took come again, as the HTTP library sends a
// request again when its reused connection dies before the answer, and once
// more to a pool restarted since on the run's ledger (where the soak starts
// each pool: at the height the last one reached, with the batches below
// it). The pool's books credit each once.
TEST_F(FaultInjection, ThePoolCreditsAShareOrBlockOnceAlsoAfterARestart) {
    const std::string ledger = temporary_file("ledger.jsonl", "");
    const std::string ALL = std::string(64, 'f');
    std::vector<std::string> options = {"--trust-claimed-hashes",
                                        "--share-target",
                                        ALL,
                                        "--block-target",
                                        ALL,
                                        "--ledger",
                                        ledger,
                                        "--chaos",
                                        "1",
                                        "--chaos-rate",
                                        "0"};
    auto pool = start_pool(options);
    const std::string base = pool.url();
    const HttpClient client = *HttpClient::make(5s);
    const Result<PoolWork> work = fetch_work(client, base, ADDRESS, "w");
    ASSERT_TRUE(work) << work.error().full();
    const auto submission = std::make_shared<const SubmissionTemplate>(work->batch, ADDRESS, "w");
    const auto post_share = [&] {
        const ShareAnswer answer = submit_share(client, base, PendingShare{submission, 7, Hash{}});
        return std::to_string(answer.status) + " " + answer.body;
    };
    const auto post_block = [&] {
        const SubmissionBody body = submission->body(8, Hash{});
        const Result<HttpResponse> answer =
            client.post_json(base + "/pool/submit", body.pieces(), BodyHandling::Read);
        return answer ? std::to_string(answer->status) + " " + answer->body : answer.error().full();
    };
    EXPECT_EQ(post_share(), "200 ");  // a 2xx body is not read
    EXPECT_EQ(post_block(), "200 ok");
    EXPECT_EQ(post_share(), "409 duplicate");
    EXPECT_EQ(post_block(), "409 duplicate");
    pool->stop();

    options.insert(options.end(), {"--start-height", "2"});
    auto restarted = start_pool(options, pool.port);
    EXPECT_EQ(post_share(), "409 duplicate");
    EXPECT_EQ(post_block(), "409 duplicate");
    restarted->stop();

    std::ifstream lines(ledger);
    std::map<std::string, int> taken;
    std::map<std::string, int> received;
    for (std::string line; std::getline(lines, line);) {
        const nlohmann::json entry = nlohmann::json::parse(line);
        if (entry["kind"] == "work")
            continue;
        ++received[entry["kind"]];
        taken[entry["kind"]] += entry["taken"] == true;
    }
    EXPECT_EQ(received, (std::map<std::string, int>{{"block", 3}, {"share", 3}}));
    EXPECT_EQ(taken, (std::map<std::string, int>{{"block", 1}, {"share", 1}}));
}

TEST_F(FaultInjection, BlockSubmissionFailsTwiceByTransportThenSucceeds) {
    auto pool = start_pool({"--drop-submits", "2", "--share-target", QUARTER, "--block-target",
                            "04" + std::string(62, '0')});
    auto miner = start_miner(miner_options(pool));
    ASSERT_TRUE(miner->wait_for_out("BLOCK FOUND: ", SLOW_STEP)) << miner->out();
    ASSERT_TRUE(miner->wait_for_out("submit: pool accepted (status 200 OK): ok (h=1 ", 60s))
        << miner->out() << miner->err();
    const std::string found = line_starting(miner->out(), "BLOCK FOUND: ");
    EXPECT_NE(line_starting(miner->out(), "submit: pool accepted (status 200 OK): ok (h=1 nonce=" +
                                              field(found, "nonce") + " attempt=3)"),
              "")
        << miner->out();
    EXPECT_NE(line_starting(miner->err(), "submit: transport error (attempt 1): "), "");
    EXPECT_NE(line_starting(miner->err(), "submit: transport error (attempt 2): "), "");
    EXPECT_FALSE(miner->wait_for_exit(0s));
    miner->stop();
    pool->stop();
    expect_every_block_delivered(*miner, *pool);
}

// The pool goes away with the block's first attempt in hand and is back
// 8 s later: the block, its height still open, is tried on until the pool
// takes it.
TEST_F(FaultInjection, ABlockFoundThroughAnOutageReachesThePoolWhenItIsBack) {
    const std::vector<std::string> targets = {"--share-target", NEVER, "--block-target",
                                              "04" + std::string(62, '0')};
    std::vector<std::string> holding = targets;
    holding.insert(holding.end(), {"--submit-delay-ms", "60000"});
    auto pool = start_pool(holding);
    auto miner = start_miner(miner_options(pool));
    ASSERT_TRUE(miner->wait_for_out("BLOCK FOUND: ", SLOW_STEP)) << miner->out();
    ASSERT_TRUE(pool->wait_for_out("block: received", 30s)) << pool->out();
    pool->send_signal(SIGKILL);
    (void)pool->wait_for_exit(10s);
    std::this_thread::sleep_for(8s);
    // Back without work for now, so that no later block of the same height
    // goes first and takes it.
    std::vector<std::string> back_without_work = targets;
    back_without_work.insert(back_without_work.end(), {"--work-status", "503"});
    auto back = start_pool(back_without_work, pool.port);
    const std::string found = line_starting(miner->out(), "BLOCK FOUND: ");
    const std::string accepted =
        "submit: pool accepted (status 200 OK): ok (h=1 nonce=" + field(found, "nonce");
    ASSERT_TRUE(miner->wait_for_out(accepted, 30s)) << miner->out() << miner->err();
    EXPECT_TRUE(back->wait_for_out("block: accepted height=1 nonce=" + field(found, "nonce"), 10s))
        << back->out();
    const std::string line = line_starting(miner->out(), accepted);
    EXPECT_GT(std::stoi(line.substr(line.find(" attempt=") + 9)), 3) << line;
    EXPECT_EQ(miner->stop(), 0);
    back->stop();
    EXPECT_NE(last_line_starting(miner->out(), "summary: ").find(" blocks accepted=1 "),
              std::string::npos)
        << miner->out();
}

// A block whose answer is 20 s away when the stop comes gets 5 s more, then
// is left, counted unconfirmed (the pool has it): the miner ends in order
// within 10 s whatever the pool does.
TEST_F(FaultInjection, TheStopLeavesABlockWhoseAnswerIsFarAway) {
    auto pool = start_pool({"--share-target", NEVER, "--block-target", "04" + std::string(62, '0'),
                            "--submit-delay-ms", "20000"});
    auto miner = start_miner(miner_options(pool));
    ASSERT_TRUE(miner->wait_for_out("BLOCK FOUND: ", SLOW_STEP)) << miner->out();
    ASSERT_TRUE(pool->wait_for_out("block: received", 30s)) << pool->out();
    const auto stopping = std::chrono::steady_clock::now();
    miner->send_signal(SIGTERM);
    EXPECT_EQ(miner->wait_for_exit(15s), 0) << miner->err();
    EXPECT_LE(std::chrono::steady_clock::now() - stopping, 10s);
    EXPECT_GE(std::chrono::steady_clock::now() - stopping, 5s) << "the grace a block gets";
    miner->stop();
    pool->stop();
    EXPECT_NE(line_starting(miner->err(), "submit: left at the stop (h=1 nonce="), "")
        << miner->err();
    const std::string summary = last_line_starting(miner->out(), "summary: ");
    EXPECT_TRUE(miner->out().ends_with(summary + "\n")) << miner->out();
    EXPECT_NE(summary.find(" unconfirmed=1 "), std::string::npos) << summary;
}

// The pool is away for 8 s while the miner goes on mining its job: the
// shares found meanwhile could not be sent, and reach the pool once it is
// back, each once; none is lost or sent twice.
TEST_F(FaultInjection, SharesFoundThroughAnOutageReachThePoolOnceItIsBack) {
    const std::vector<std::string> options = {"--share-target", "01" + std::string(62, '0'),
                                              "--block-target", NEVER};
    auto pool = start_pool(options);
    auto miner = start_miner(miner_options(pool));
    ASSERT_TRUE(pool->wait_for_out("share: valid", SLOW_STEP)) << pool->out();
    pool->send_signal(SIGKILL);
    (void)pool->wait_for_exit(10s);
    std::this_thread::sleep_for(8s);
    auto back = start_pool(options, pool.port);
    EXPECT_TRUE(back->wait_for_out("share: valid", SLOW_STEP)) << back->out();
    // The longest pause between two tries of a share, and its answer.
    std::this_thread::sleep_for(6s);
    EXPECT_EQ(miner->stop(), 0);
    back->stop();
    const std::string summary = last_line_starting(miner->out(), "summary: ");
    // The kill cuts off what was on its way: a request in flight, or one
    // sent on a kept connection that died with the pool. Those may have
    // reached it and are not sent again; every other share is.
    EXPECT_LE(std::stoul(field(summary, "failed")), 3u) << summary;
    EXPECT_EQ(field(summary, "shares_dropped"), "0") << summary;
    EXPECT_EQ(count_of(back->out(), "share: duplicate"), 0u) << back->out();
    EXPECT_EQ(count_of(back->out(), "share: invalid"), 0u) << back->out();
}

TEST_F(FaultInjection, ShareSubmissionTimesOutSilently) {
    auto pool = start_pool(
        {"--share-delay-ms", "5000", "--share-target", QUARTER, "--block-target", NEVER});
    auto miner = start_miner(miner_options(pool));
    // Each share times out in the share sender after three seconds while
    // mining goes on; the pool still receives and checks every share.
    ASSERT_TRUE(pool->wait_for_out("share: valid", SLOW_STEP, 2)) << pool->out();
    EXPECT_FALSE(miner->wait_for_exit(0s));
    miner->stop();
    pool->stop();
    EXPECT_EQ(miner->err(), "");
    EXPECT_EQ(count_of(miner->out(), "submit"), 0u) << miner->out();
}

}  // namespace
}  // namespace varnholt
