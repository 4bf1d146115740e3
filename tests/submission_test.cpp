#include "main/pool_client/submission.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/types/batch_writer.hpp"
#include "main/pool_client/client_signature.hpp"
#include "support/captured_log.hpp"
#include "support/http_test.hpp"
#include "support/record_fixtures.hpp"
#include "support/scripted_http_server.hpp"

namespace varnholt {
namespace {

using test::ScriptedAction;
using test::ScriptedHttpServer;

const std::string ADDRESS = "91d90a07a739afeba4add28722e7eec855b414fb240162528c77d7a0637b835d";

class Submission : public test::HttpTest {
  protected:
};

TEST_F(Submission, BodyListsMembersInOrderCompactly) {
    Batch batch = test::rich_batch();
    batch.extension.nonce = 18446744073709551615u;
    const std::string body = submission_body(batch, ADDRESS, "rig \"1\"");
    const std::string expected = R"({"batch":)" + write_batch(batch).dump() +
                                 R"(,"client":"cpu","miner_addr":")" + ADDRESS + R"(","sig":")" +
                                 client_signature(ADDRESS) + R"(","worker":"rig \"1\""})";
    EXPECT_EQ(body, expected);
    EXPECT_NE(body.find("\"nonce\":18446744073709551615"), std::string::npos);
    // A worker name that is not UTF-8 still gives valid JSON.
    EXPECT_TRUE(nlohmann::json::accept(submission_body(batch, ADDRESS, "\xFF")));
}

TEST_F(Submission, ShareIsPostedOnceAndItsAnswerIgnored) {
    ScriptedHttpServer server({test::reply(500, "no")});
    const HttpClient client = *HttpClient::make(std::chrono::seconds(3));
    submit_share(client, server.base_url() + "/", ADDRESS, test::rich_batch(), "w");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/pool/share");
    EXPECT_NE(requests[0].headers.find("Content-Type: application/json"), std::string::npos);
    EXPECT_EQ(requests[0].body, submission_body(test::rich_batch(), ADDRESS, "w"));
}

struct BlockCase {
    const char* name;
    std::vector<ScriptedAction> script;
    bool accepted;
    std::size_t requests;
    std::vector<std::string> progress;  // exact
    std::size_t problems;               // "submit: transport error (attempt n): …" lines
};

// Test names show the case name, not the bytes of the case.
void PrintTo(const BlockCase& c, std::ostream* os) {
    *os << c.name;
}

class BlockSubmission : public Submission, public ::testing::WithParamInterface<BlockCase> {};

TEST_P(BlockSubmission, RetriesOnlyTransportFailures) {
    const BlockCase& c = GetParam();
    ScriptedHttpServer server(c.script);
    const HttpClient client = *HttpClient::make(std::chrono::seconds(5));
    test::CapturedLog log;
    const bool accepted =
        submit_block(client, server.base_url(), ADDRESS, test::rich_batch(), "w", 12, 34, log);
    EXPECT_EQ(accepted, c.accepted);
    EXPECT_EQ(server.requests().size(), c.requests);
    for (const auto& request : server.requests())
        EXPECT_EQ(request.target, "/pool/submit");
    EXPECT_EQ(log.progress_lines(), c.progress);
    const auto problems = log.problem_lines();
    ASSERT_EQ(problems.size(), c.problems);
    for (std::size_t i = 0; i < problems.size(); ++i) {
        const std::string prefix =
            "submit: transport error (attempt " + std::to_string(i + 1) + "): ";
        EXPECT_EQ(problems[i].substr(0, prefix.size()), prefix);
        EXPECT_GT(problems[i].size(), prefix.size());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BlockSubmission,
    ::testing::Values(
        BlockCase{"accepted_first_time",
                  {test::reply(200, "ok")},
                  true,
                  1,
                  {"submit: pool accepted (status 200 OK): ok (h=12 nonce=34 attempt=1)"},
                  0},
        BlockCase{"transport_failure_then_200",
                  {test::close_without_reply(), test::reply(200, "ok")},
                  true,
                  2,
                  {"submit: pool accepted (status 200 OK): ok (h=12 nonce=34 attempt=2)"},
                  1},
        BlockCase{"500_is_not_retried",
                  {test::reply(500, "stale"), test::reply(200, "ok")},
                  false,
                  1,
                  {"submit: pool rejected (status 500 Internal Server Error): stale (h=12 "
                   "nonce=34 attempt=1)"},
                  0},
        BlockCase{"204_with_empty_body",
                  {test::reply(204, "")},
                  true,
                  1,
                  {"submit: pool accepted (status 204 No Content):  (h=12 nonce=34 attempt=1)"},
                  0},
        BlockCase{"three_transport_failures", {test::close_without_reply()}, false, 3, {}, 3}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace varnholt
