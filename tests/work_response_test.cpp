#include "core/types/work_response.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/types/batch_reader.hpp"
#include "support/record_fixtures.hpp"

namespace varnholt {
namespace {

using test::expand;
using test::minimal_batch_json;

const std::string BATCH = minimal_batch_json();

// " at line {} column {}" with decimal numbers, at the end of the message.
bool ends_with_position(const std::string& message) {
    const std::size_t at = message.rfind(" at line ");
    if (at == std::string::npos)
        return false;
    const std::string tail = message.substr(at + 9);
    const std::size_t column = tail.find(" column ");
    if (column == std::string::npos || column == 0)
        return false;
    const std::string line = tail.substr(0, column), col = tail.substr(column + 8);
    auto digits = [](const std::string& s) {
        return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
    };
    return digits(line) && digits(col);
}
const std::string T64 = std::string(64, 'f');

struct ReplyCase {
    const char* name;
    std::string body;
    std::string error;  // empty: the reply is read; else the message before " at line"
};

void PrintTo(const ReplyCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadWorkResponse : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReadWorkResponse, ReadsOrFailsWithMessageAndPosition) {
    const ReplyCase& c = GetParam();
    const Result<WorkResponse> reply = read_work_response(c.body);
    if (c.error.empty()) {
        ASSERT_TRUE(reply) << reply.error().message();
        return;
    }
    ASSERT_FALSE(reply);
    const std::string& message = reply.error().message();
    const std::size_t at = message.rfind(" at line ");
    ASSERT_NE(at, std::string::npos) << message;
    EXPECT_EQ(message.substr(0, at), c.error);
    EXPECT_TRUE(ends_with_position(message)) << message;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadWorkResponse,
    ::testing::Values(
        ReplyCase{"object", R"({"height":5,"target":")" + T64 + R"(","batch":)" + BATCH + "}", ""},
        ReplyCase{"unknown_key_with_nested_value_skipped",
                  R"({"height":5,"extra":[{"a":[1,{"b":null}]}],"target":"ab","batch":{}})", ""},
        ReplyCase{"array_form", R"([5,"ab",null,{}])", ""},
        ReplyCase{"array_form_with_share_target", R"([5,"ab","cd",7])", ""},
        ReplyCase{"batch_null_passes_stage_one", R"({"height":1,"target":"","batch":null})", ""},
        ReplyCase{"height_twice", R"({"height":1,"height":2,"target":"","batch":{}})",
                  "duplicate field `height`"},
        ReplyCase{"batch_twice", R"({"batch":1,"height":1,"target":"","batch":{}})",
                  "duplicate field `batch`"},
        ReplyCase{"missing_batch", R"({"height":1,"target":""})", "missing field `batch`"},
        ReplyCase{"missing_height_and_target", R"({"batch":{}})", "missing field `height`"},
        ReplyCase{"height_as_string", R"({"height":"abc","target":"","batch":{}})",
                  "invalid type: string \"abc\", expected u64"},
        ReplyCase{"height_negative", R"({"height":-1,"target":"","batch":{}})",
                  "invalid value: integer `-1`, expected u64"},
        ReplyCase{"height_float", R"({"height":1.0,"target":"","batch":{}})",
                  "invalid type: floating point `1.0`, expected u64"},
        ReplyCase{"height_beyond_u64", R"({"height":18446744073709551616,"target":"","batch":{}})",
                  "invalid type: floating point `18446744073709551616.0`, expected u64"},
        ReplyCase{"height_array", R"({"height":[1],"target":"","batch":{}})",
                  "invalid type: sequence, expected u64"},
        ReplyCase{"target_object", R"({"height":1,"target":{},"batch":{}})",
                  "invalid type: map, expected a string"},
        ReplyCase{"share_target_number", R"({"height":1,"target":"","share_target":5,"batch":{}})",
                  "invalid type: integer `5`, expected a string"},
        ReplyCase{"array_too_short", R"([5,"ab"])",
                  "invalid length 3, expected struct WorkResponse with 4 elements"},
        ReplyCase{"array_only_height", R"([5])",
                  "invalid length 1, expected struct WorkResponse with 4 elements"},
        ReplyCase{"array_empty", R"([])",
                  "invalid length 0, expected struct WorkResponse with 4 elements"},
        ReplyCase{"array_too_long", R"([5,"ab",null,{},1])", "trailing characters"},
        ReplyCase{"top_level_string", R"("work")",
                  "invalid type: string \"work\", expected struct WorkResponse"},
        ReplyCase{"top_level_null", "null", "invalid type: null, expected struct WorkResponse"},
        ReplyCase{"text_after_document", R"([5,"ab",null,{}] x)", "trailing characters"},
        ReplyCase{"deep_nesting_in_batch",
                  R"({"height":1,"target":"","batch":)" + std::string(200, '[') +
                      std::string(200, ']') + "}",
                  "recursion limit exceeded"},
        ReplyCase{"million_brackets", std::string(1000000, '['),
                  "invalid type: sequence, expected u64"},
        ReplyCase{"million_brackets_in_batch",
                  R"({"height":1,"target":"","batch":)" + std::string(1000000, '['),
                  "recursion limit exceeded"},
        ReplyCase{"million_brackets_under_unknown_key", R"({"x":)" + std::string(1000000, '['),
                  "recursion limit exceeded"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(ReadWorkResponse, SyntaxErrorsCarryThePosition) {
    for (const std::string body : {"", "{", "{\"height\":1,", "[1,2", "{\"a\" 1}", "\"\xff\"",
                                   "{\"height\":1e400}", "[tru]"}) {
        const Result<WorkResponse> reply = read_work_response(body);
        ASSERT_FALSE(reply) << body;
        EXPECT_TRUE(ends_with_position(reply.error().message())) << reply.error().message();
    }
}

TEST(ReadWorkResponse, PositionCountsLinesAndColumns) {
    const Result<WorkResponse> same_line = read_work_response(R"({"height":"abc"})");
    ASSERT_FALSE(same_line);
    EXPECT_EQ(same_line.error().message(),
              "invalid type: string \"abc\", expected u64 at line 1 column 15");
    const Result<WorkResponse> later_line =
        read_work_response("{\n  \"height\": 1,\n  \"height\": 2}");
    ASSERT_FALSE(later_line);
    EXPECT_EQ(later_line.error().message(), "duplicate field `height` at line 3 column 10");
}

TEST(ReadWorkResponse, KeepsFieldsAndShareTargetForms) {
    const auto with_share =
        read_work_response(R"({"height":7,"target":"aa","share_target":"bb","batch":[1]})");
    ASSERT_TRUE(with_share);
    EXPECT_EQ(with_share->height, 7u);
    EXPECT_EQ(with_share->target, "aa");
    EXPECT_EQ(with_share->share_target, "bb");
    EXPECT_EQ(with_share->batch, nlohmann::json::parse("[1]"));
    for (const char* body : {R"({"height":7,"target":"aa","share_target":null,"batch":1})",
                             R"({"height":7,"target":"aa","batch":1})"}) {
        const auto reply = read_work_response(body);
        ASSERT_TRUE(reply);
        EXPECT_FALSE(reply->share_target.has_value());
    }
}

TEST(ReadWorkResponse, RepeatedKeyInsideTheBatchKeepsTheLaterValue) {
    const auto reply = read_work_response(R"({"height":1,"target":"","batch":)" +
                                          minimal_batch_json(R"(,"timestamp":99)") + "}");
    ASSERT_TRUE(reply) << reply.error().message();
    const Result<Batch> batch = read_batch(reply->batch);
    ASSERT_TRUE(batch) << batch.error().message();
    EXPECT_EQ(batch->timestamp, 99u);
}

// Every file of the JSON parsing test suite, read as a work reply: a value or
// an error, never a crash (run under the sanitizers by the test script).
TEST(ReadWorkResponse, HostileJsonSuiteNeverCrashesTheReader) {
    const std::filesystem::path suite = VARNHOLT_JSON_TEST_SUITE_DIR;
    if (!std::filesystem::is_directory(suite))
        GTEST_SKIP() << "no JSON test suite at " << suite;
    std::size_t files = 0, read = 0;
    for (const auto& entry : std::filesystem::directory_iterator(suite)) {
        std::ifstream file(entry.path(), std::ios::binary);
        std::stringstream body;
        body << file.rdbuf();
        const Result<WorkResponse> reply = read_work_response(body.str());
        ++files;
        if (reply) {
            ++read;
            (void)read_batch(reply->batch);
        }
        // Files that a JSON reader must reject never make a reply.
        if (entry.path().filename().string().starts_with("n_")) {
            EXPECT_FALSE(reply) << entry.path();
        }
    }
    EXPECT_GT(files, 300u);
}

struct TargetCase {
    const char* name;
    std::string text;
    std::string field;
    std::string full_error;  // empty: decodes
};

void PrintTo(const TargetCase& c, std::ostream* os) {
    *os << c.name;
}

class DecodeTarget : public ::testing::TestWithParam<TargetCase> {};

TEST_P(DecodeTarget, DecodesOrNamesTheField) {
    const TargetCase& c = GetParam();
    const Result<Hash> target = decode_target(c.text, c.field);
    if (c.full_error.empty()) {
        ASSERT_TRUE(target) << target.error().full();
        EXPECT_EQ((*target)[0], 0x00);
        EXPECT_EQ((*target)[31], 0xff);
        return;
    }
    ASSERT_FALSE(target);
    EXPECT_EQ(target.error().full(), c.full_error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeTarget,
    ::testing::Values(
        TargetCase{"valid", "00" + std::string(60, 'a') + "fF", "target", ""},
        TargetCase{"prefix_0x", "0x" + std::string(62, 'f'), "target",
                   "invalid target hex: Invalid character 'x' at position 1"},
        TargetCase{"odd_digits", "abc", "target", "invalid target hex: Odd number of digits"},
        TargetCase{"odd_before_bad_digit", "xyz", "share_target",
                   "invalid share_target hex: Odd number of digits"},
        TargetCase{"one_byte", "ab", "target", "target must be 32 bytes, got 1"},
        TargetCase{"empty", "", "share_target", "share_target must be 32 bytes, got 0"},
        TargetCase{"thirty_three_bytes", std::string(66, '0'), "target",
                   "target must be 32 bytes, got 33"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(DecodeTarget, CauseIsKeptBeneathTheMessage) {
    const Result<Hash> target = decode_target("0x", "target");
    ASSERT_FALSE(target);
    EXPECT_EQ(target.error().message(), "invalid target hex");
    EXPECT_EQ(target.error().causes(),
              std::vector<std::string>{"Invalid character 'x' at position 1"});
}

}  // namespace
}  // namespace varnholt
