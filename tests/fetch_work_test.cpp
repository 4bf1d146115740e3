/*
 * Checks fetch_work against a scripted local HTTP server: the request it sends, the fields it
 * decodes and the wording of its errors. work_reply builds a JSON body, the server plays it back,
 * and the fixture's fetch makes the call; a test then inspects the PoolWork, the recorded request
 * or the error's full text. Failures share one parameterized test fed by a table. The refused-port
 * test calls fetch_work directly, since it looks at the outer message and its causes separately.
 */
#include "main/pool_client/fetch_work.hpp"

#include <gtest/gtest.h>

#include "core/types/hex.hpp"
#include "main/pool_client/client_signature.hpp"
#include "support/http_test.hpp"
#include "support/record_fixtures.hpp"
#include "support/scripted_http_server.hpp"

namespace varnholt {
namespace {

using test::reply;
using test::ScriptedHttpServer;

const std::string ADDRESS = "91d90a07a739afeba4add28722e7eec855b414fb240162528c77d7a0637b835d";
// Both targets are 64 hex digits, the 32 bytes fetch_work insists on (8 + 56 here, 4 + 60 below).
// They differ, so swapping the two fields in the decoder would fail the first test.
const std::string BLOCK_TARGET = "00000fff" + std::string(56, 'f');
const std::string SHARE_TARGET = "0fff" + std::string(60, 'f');

// The arguments are pasted in unescaped. share_target_member must be empty or bring its own
// leading comma, as in ,"share_target":null, and batch is raw JSON, so "7" yields a number and
// "\"x\"" a string.
std::string work_reply(const std::string& target, const std::string& share_target_member,
                       const std::string& batch = test::minimal_batch_json()) {
    return R"({"height":7,"target":")" + target + "\"" + share_target_member + R"(,"batch":)" +
           batch + "}";
}

class FetchWork : public test::HttpTest {
  protected:
    static Result<PoolWork> fetch(ScriptedHttpServer& server, std::string_view worker = "w") {
        const HttpClient client = *HttpClient::make(std::chrono::seconds(5));
        // The extra slashes must vanish: the first test expects the recorded target to begin with
        // exactly one, as /pool/work.
        return fetch_work(client, server.base_url() + "///", ADDRESS, worker);
    }
};

TEST_F(FetchWork, ReadsTheReplyAndSendsTheQueryInOrder) {
    ScriptedHttpServer server(
        {reply(200, work_reply(BLOCK_TARGET, R"(,"share_target":")" + SHARE_TARGET + "\""),
               "application/json")});
    // This worker name holds characters that would damage a raw query: & would start another
    // parameter and # would end the query. They must arrive as %26 and %23, and the space as %20.
    Result<PoolWork> work = fetch(server, "rig 1&x#y");
    ASSERT_TRUE(work) << work.error().full();
    EXPECT_EQ(work->height, 7u);
    EXPECT_EQ(to_hex(work->block_target), BLOCK_TARGET);
    EXPECT_EQ(to_hex(work->share_target), SHARE_TARGET);
    // Stops the test here if nothing was recorded, because the next line indexes the first
    // request.
    ASSERT_EQ(server.requests().size(), 1u);
    const test::RecordedRequest request = server.requests()[0];
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target,
              "/pool/work?address=" + ADDRESS +
                  "&worker=rig%201%26x%23y&client=cpu&sig=" + client_signature(ADDRESS));
}

TEST_F(FetchWork, AbsentOrNullShareTargetIsTheBlockTarget) {
    // An omitted member and an explicit null take the same fallback; the failure message below
    // prints the member to tell the rounds apart.
    for (const std::string& member : {std::string(), std::string(R"(,"share_target":null)")}) {
        ScriptedHttpServer server({reply(200, work_reply(BLOCK_TARGET, member))});
        Result<PoolWork> work = fetch(server);
        ASSERT_TRUE(work) << work.error().full();
        EXPECT_EQ(work->share_target, work->block_target) << member;
    }
}

// 299 is the last status of the success range; the status_300 row of the failure table pins the
// other side of that boundary.
TEST_F(FetchWork, SuccessIsAny2xxStatus) {
    ScriptedHttpServer server({reply(299, work_reply(BLOCK_TARGET, ""))});
    EXPECT_TRUE(fetch(server));
}

struct FailureCase {
    // Becomes the suffix of the generated test name, so it must be unique in the table and hold
    // only letters, digits and underscores.
    const char* name;
    test::ScriptedAction action;
    std::string error;  // full form; a trailing '*' matches any rest
};

// Test names show the case name, not the bytes of the case.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class FetchWorkFailures : public FetchWork, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FetchWorkFailures, ReportsOutermostFirst) {
    ScriptedHttpServer server({GetParam().action});
    Result<PoolWork> work = fetch(server);
    ASSERT_FALSE(work);
    std::string expected = GetParam().error;
    const std::string full = work.error().full();
    // For "parse /pool/work JSON: *" the star is dropped and the first 23 characters must match.
    // The full text must also be longer, so an error that lost its cause fails even though its
    // prefix is right.
    if (!expected.empty() && expected.back() == '*') {
        expected.pop_back();
        EXPECT_EQ(full.substr(0, expected.size()), expected) << full;
        EXPECT_GT(full.size(), expected.size()) << "a cause follows";
    } else {
        EXPECT_EQ(full, expected);
    }
}

// Well-formed JSON whose transactions value is a number, so the reply parses and the failure comes
// from decoding the batch.
const std::string BAD_BATCH = test::expand(R"({"prev_varnholt":Z32,"transactions":7})");

// Rows probe the order of the checks. 62 digits decode cleanly to 31 bytes and fail on length,
// while 63 fail earlier, in the hex decoder. The 0x row has 64 characters, so only its 'x' can be
// at fault. The row with three bad members must report target first. In the latin1 row the byte E9
// must come out as UTF-8 C3 A9. The truncated row promises 500 bytes and sends 10, which has to
// surface as a parse error, not as a transport error.
INSTANTIATE_TEST_SUITE_P(
    Cases, FetchWorkFailures,
    ::testing::Values(
        FailureCase{"busy_503", reply(503, "busy"),
                    "GET /pool/work returned 503 Service Unavailable: busy"},
        FailureCase{"status_300", reply(300, ""), "GET /pool/work returned 300 Multiple Choices: "},
        FailureCase{"unknown_status_body_decoded",
                    reply(599, "caf\xE9", "text/plain; charset=latin1"),
                    "GET /pool/work returned 599 <unknown status code>: caf\xC3\xA9"},
        FailureCase{"not_json", reply(200, "<html>"), "parse /pool/work JSON: *"},
        FailureCase{"trailing_garbage", reply(200, work_reply(BLOCK_TARGET, "") + " x"),
                    "parse /pool/work JSON: *"},
        FailureCase{"missing_height",
                    reply(200, R"({"target":")" + BLOCK_TARGET + R"(","batch":{}})"),
                    "parse /pool/work JSON: missing field `height` at line 1 column *"},
        FailureCase{"missing_batch", reply(200, R"({"height":1,"target":")" + BLOCK_TARGET + "\"}"),
                    "parse /pool/work JSON: missing field `batch` at line 1 column *"},
        FailureCase{"target_0x", reply(200, work_reply("0x" + std::string(62, 'f'), "")),
                    "invalid target hex: Invalid character 'x' at position 1"},
        FailureCase{"target_62_digits", reply(200, work_reply(std::string(62, 'f'), "")),
                    "target must be 32 bytes, got 31"},
        FailureCase{"target_63_digits", reply(200, work_reply(std::string(63, 'f'), "")),
                    "invalid target hex: Odd number of digits"},
        FailureCase{"target_checked_before_share_target_and_batch",
                    reply(200, work_reply("zz", R"(,"share_target":"q")", "7")),
                    "invalid target hex: Invalid character 'z' at position 0"},
        FailureCase{"share_target_62_digits",
                    reply(200, work_reply(BLOCK_TARGET,
                                          R"(,"share_target":")" + std::string(62, '0') + "\"")),
                    "share_target must be 32 bytes, got 31"},
        FailureCase{"bad_batch", reply(200, work_reply(BLOCK_TARGET, "", BAD_BATCH)),
                    "deserialize batch: invalid type: integer `7`, expected a sequence"},
        FailureCase{"batch_not_a_record", reply(200, work_reply(BLOCK_TARGET, "", "\"x\"")),
                    "deserialize batch: invalid type: string \"x\", expected struct Batch"},
        FailureCase{"truncated_body",
                    test::raw_reply("HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n{\"height\":"),
                    "parse /pool/work JSON: *"},
        FailureCase{"connection_dropped", test::close_without_reply(), "GET http://127.0.0.1:*"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(FetchWork, TransportErrorNamesTheWholeUrl) {
    const test::RefusingPort refusing;
    const std::string base = refusing.base_url();
    const HttpClient client = *HttpClient::make(std::chrono::seconds(5));
    Result<PoolWork> work = fetch_work(client, base + "/", "abc", "w");
    ASSERT_FALSE(work);
    // message() is the outermost text alone, without its cause. Status errors name just the path,
    // whereas this one carries base URL and query, with the trailing slash of the base not
    // doubled.
    EXPECT_EQ(work.error().message(),
              "GET " + base + "/pool/work?address=abc&worker=w&client=cpu&sig= failed");
    ASSERT_EQ(work.error().causes().size(), 1u);
}

}  // namespace
}  // namespace varnholt
