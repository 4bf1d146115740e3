/*
 * Checks which work replies read_work_response takes, the words of its refusals and the line and
 * column at their end. A fault in the reply itself fails the read, while a batch that is sound
 * JSON but does not decode leaves the reply read and puts its error in batch_error. Many bodies
 * also go through test::reader_disagreement, which returns an empty string when the streaming
 * reader and the tree reference agree, often with the text cut into small blocks. The last part
 * covers decode_target, which turns a hex target into 32 bytes.
 */
#include "core/types/work_response.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/types/json/batch_writer.hpp"
#include "support/reader_agreement.hpp"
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
// 64 hex digits, the length of a 32-byte target. Other cases use a shorter or empty target and are
// still read, since the reply reader keeps the text without decoding it.
const std::string T64 = std::string(64, 'f');

struct ReplyCase {
    const char* name;
    std::string body;
    std::string error;  // empty: the reply is read; else the message before " at line"
};

// Keeps the body out of gtest's output; some cases hold a million brackets.
void PrintTo(const ReplyCase& c, std::ostream* os) {
    *os << c.name;
}

// Plain TESTs below share this suite name. That works because the instantiated cases are
// registered under the prefix Cases/, so gtest does not see two fixture classes in one suite.
class ReadWorkResponse : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReadWorkResponse, ReadsOrFailsWithMessageAndPosition) {
    const ReplyCase& c = GetParam();
    // The tree reference must agree as well, here with the text arriving in blocks of 3.
    EXPECT_EQ(test::reader_disagreement(c.body, 3), "");
    const Result<WorkResponse> reply = read_work_response(c.body);
    if (c.error.empty()) {
        ASSERT_TRUE(reply) << reply.error().message();
        return;
    }
    ASSERT_FALSE(reply);
    const std::string& message = reply.error().message();
    const std::size_t at = message.rfind(" at line ");
    // Without this stop a message lacking a position could pass the next check: substr(0, npos)
    // gives the whole message, which may equal the expected text.
    ASSERT_NE(at, std::string::npos) << message;
    EXPECT_EQ(message.substr(0, at), c.error);
    EXPECT_TRUE(ends_with_position(message)) << message;
}

// 18446744073709551616 is one above the largest u64, so it is read as a floating point number and
// refused as such. The array [5,"ab"] is reported with length 3, not 2, because the third place,
// share_target, may be left empty and the batch is the first element really wanting. A million
// opening brackets fail at the first element, where height cannot be a sequence; below a key the
// depth limit ends the read instead.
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
    // Texts that end too early, lack a colon, or hold a byte that is not UTF-8, a number too large
    // for a double or a broken literal. The wording is left to the comparison with the reference;
    // only the position is checked directly.
    for (const std::string body : {"", "{", "{\"height\":1,", "[1,2", "{\"a\" 1}", "\"\xff\"",
                                   "{\"height\":1e400}", "[tru]"}) {
        EXPECT_EQ(test::reader_disagreement(body), "") << body;
        const Result<WorkResponse> reply = read_work_response(body);
        ASSERT_FALSE(reply) << body;
        EXPECT_TRUE(ends_with_position(reply.error().message())) << reply.error().message();
    }
}

TEST(ReadWorkResponse, PositionCountsLinesAndColumns) {
    const Result<WorkResponse> same_line = read_work_response(R"({"height":"abc"})");
    ASSERT_FALSE(same_line);
    // The column counts from 1 and points to the last character read: in {"height":"abc"} the
    // closing quote of "abc" is character 15.
    EXPECT_EQ(same_line.error().message(),
              "invalid type: string \"abc\", expected u64 at line 1 column 15");
    const Result<WorkResponse> later_line =
        read_work_response("{\n  \"height\": 1,\n  \"height\": 2}");
    ASSERT_FALSE(later_line);
    // Column 10 is the closing quote of the second key, after two spaces and the eight characters
    // of "height" in quotes. The repeat is reported before its value is read.
    EXPECT_EQ(later_line.error().message(), "duplicate field `height` at line 3 column 10");
}

TEST(ReadWorkResponse, KeepsFieldsAndShareTargetForms) {
    const auto with_share =
        read_work_response(R"({"height":7,"target":"aa","share_target":"bb","batch":[1]})");
    ASSERT_TRUE(with_share);
    EXPECT_EQ(with_share->height, 7u);
    EXPECT_EQ(with_share->target, "aa");
    EXPECT_EQ(with_share->share_target, "bb");
    // [1] is an array-form batch whose first element should be 32 bytes. The reply is still read
    // and keeps its other fields; only batch_error tells of the fault, so a caller must look at it
    // before using batch.
    ASSERT_TRUE(with_share->batch_error);
    EXPECT_EQ(with_share->batch_error->message(),
              "invalid type: integer `1`, expected an array of length 32");
    // A null and an absent share_target both leave the optional empty.
    for (const char* body : {R"({"height":7,"target":"aa","share_target":null,"batch":1})",
                             R"({"height":7,"target":"aa","batch":1})"}) {
        const auto reply = read_work_response(body);
        ASSERT_TRUE(reply);
        EXPECT_FALSE(reply->share_target.has_value());
    }
}

TEST(ReadWorkResponse, RepeatedKeyInsideTheBatchKeepsTheLaterValue) {
    // Inside the batch a repeated key is no error, unlike a repeated height or batch in the reply:
    // the added timestamp 99 replaces the one already in the minimal batch.
    const auto reply = read_work_response(R"({"height":1,"target":"","batch":)" +
                                          minimal_batch_json(R"(,"timestamp":99)") + "}");
    ASSERT_TRUE(reply) << reply.error().message();
    ASSERT_FALSE(reply->batch_error) << reply->batch_error->message();
    EXPECT_EQ(reply->batch.timestamp, 99u);
}

#ifdef VARNHOLT_JSON_TEST_SUITE_DIR
// Every file of the JSON parsing test suite, read as a work reply: a value or
// an error, never a crash (run under the sanitizers by the test script).
TEST(ReadWorkResponse, HostileJsonSuiteNeverCrashesTheReader) {
    // The build sets this macro to the suite's folder, and without it the test is not compiled. A
    // folder that does not exist makes directory_iterator throw, which fails the test.
    const std::filesystem::path suite = VARNHOLT_JSON_TEST_SUITE_DIR;
    std::size_t files = 0, read = 0;
    for (const auto& entry : std::filesystem::directory_iterator(suite)) {
        std::ifstream file(entry.path(), std::ios::binary);
        std::stringstream body;
        body << file.rdbuf();
        const Result<WorkResponse> reply = read_work_response(body.str());
        ++files;
        if (reply)
            ++read;
        EXPECT_EQ(test::reader_disagreement(body.str(), 7), "") << entry.path();
        // Files that a JSON reader must reject never make a reply.
        if (entry.path().filename().string().starts_with("n_")) {
            EXPECT_FALSE(reply) << entry.path();
        }
    }
    // Guards against an empty or wrong folder, where the loop would pass without having checked
    // enough files.
    EXPECT_GT(files, 300u);
}
#endif

TEST(ReadWorkResponse, PositionDoesNotDependOnHowTheTextArrives) {
    const std::string body = "{\n  \"height\": 1,\n  \"target\": \"\",\n\n  \"height\": 2}";
    const std::string whole = read_work_response(body).error().message();
    EXPECT_EQ(whole, "duplicate field `height` at line 5 column 10");
    // With blocks of 1 the characters arrive one by one, and the other sizes put cuts inside keys
    // and numbers' surroundings, so a position counted from the start of a block would show.
    for (const std::size_t block : {1u, 2u, 3u, 7u, 16u}) {
        StringSource source(body, block);
        DropTransactions drop;
        const Result<WorkResponse> reply = read_work_response(source, drop);
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().message(), whole) << "blocks of " << block;
    }
}

// Replies where the order of judging matters: a fault of the reply against
// one too deep or a syntax error, whichever the reader meets first, and a
// repeated key whose value never comes. The reference reads the reply from
// the JSON library's tree, not as it streams past.
TEST(ReadWorkResponse, AgreesWithTheTreeReferenceOnReplies) {
    // Sound JSON, but 200 levels go past the reader's depth limit. Placed before or after a wrong
    // height, it shows which fault is met first.
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    // Several bodies set one fault against another. With the wrong height ahead of the deep value
    // the type error is met first, and with the two swapped the depth is. The body
    // {"height":1,"height" ends right after the repeated key, so the repeat competes with the end
    // of the text. 18446744073709551615 is the largest u64 and sits just below the value that the
    // table above refuses.
    const std::vector<std::string> bodies = {
        R"({"height":1,"height":)",
        R"({"height":1,"height")",
        R"({"height":"x",)" + std::string(200, '['),
        R"({"x":)" + deep + R"(,"height":"x"})",
        R"({"height":"x","x":)" + deep + "}",
        R"({"height":1,"target":"","batch":{}}  x)",
        R"({"height":1} x)",
        R"({"height":1,"target":"","batch":{},"batch")",
        R"({"share_target":"a","share_target":null})",
        R"([1,"",null,{},)" + std::string(200, '['),
        R"([1,"",null,)" + deep + "]",
        std::string(130, '[') + "1",
        R"({"a":1,"b":[1,2,{"height":"x"}],"height":2,"target":"t","share_target":null,"batch":[]})",
        R"({"height":1,"target":"","batch":{"prev_varnholt":[1,2)",
        "\n\n  {\"height\" : -5 }",
        R"([5,"ab",null,{"prev_varnholt":1}])",
        R"({"height":18446744073709551615,"target":"t","batch":null})",
        R"({"height":1,"target":"","batch":{}}{})",
        R"({"height":1e5,"target":""})",
        R"({"height":true})",
        R"({"height":1,"target":"","batch":"x"})",
        R"({"target":"","batch":[],"height":2,"target":5})",
        "  ",
    };
    for (const std::string& body : bodies) {
        for (const std::size_t block : {0u, 1u, 3u})
            EXPECT_EQ(test::reader_disagreement(body, block), "") << body.substr(0, 80);
    }
}

// Batches where the order of judging matters: repeated keys, several faults
// in one record, tagged maps of several keys, byte arrays too long and wrong.
// The streaming reader must say exactly what the tree reference says, however
// the text is cut into blocks.
TEST(ReadWorkResponse, AgreesWithTheTreeReferenceOnTrickyBatches) {
    const std::string commit = R"({"Commit":{"commitment":Z32,"spam_nonce":1}})";
    // Repeated keys come in both orders: a list with "Bogus" followed by a good one, and the
    // reverse. The later value wins, so an error in the earlier value must be dropped once the key
    // returns, and a good earlier value does not save a bad later one. The same is tried with tags
    // repeated inside one transaction. Other batches put a 300 early in a byte array or after a
    // long run of zeros, or pair an oversized witness item with a wrong salt.
    const std::vector<std::string> batches = {
        write_batch(test::rich_batch()),
        R"({"zz":1,"prev_varnholt":B32,"transactions":[{"Commit":{"spam_nonce":3,"commitment":Z32,"note":"x"}},)"
        R"({"Consolidate":{"inputs":[[{"Script":{"bytecode":[9]}},4,Z32]],"witness":{"ScriptInputs":[]},"outputs":[],"salt":Z32}}],)"
        R"("extension":[7,Z32],"coinbase":[[Z32,2,Z32]],"timestamp":1,"timestamp":2,"target":Z32,"prev_header_hash":Z32,"extra":[{}]})",
        test::minimal_batch_json(R"(,"transactions":["Bogus"],"transactions":[)" + commit + "]"),
        test::minimal_batch_json(R"(,"transactions":[)" + commit + R"(],"transactions":["Bogus"])"),
        test::minimal_batch_json(R"(,"transactions":[{"Commit":{"commitment":5},"Reveal":{}}])"),
        test::minimal_batch_json(
            R"(,"transactions":[{"Commit":{"commitment":5},"Commit":{"commitment":Z32,"spam_nonce":1}}])"),
        test::minimal_batch_json(
            R"(,"transactions":[{"Commit":{"commitment":Z32,"spam_nonce":1},"Commit":{"spam_nonce":1}}])"),
        test::minimal_batch_json(R"(,"transactions":[{"Bogus":1,"Commit":{}}])"),
        test::minimal_batch_json(R"(,"transactions":[{"Bogus":1,"Bogus":{}}])"),
        test::minimal_batch_json(R"(,"transactions":[{"Commit":{},"Reveal":{},"Commit":{}}])"),
        test::minimal_batch_json(
            R"(,"transactions":[{},"Commit",{"Commit":null},{"Commit":[Z32,1]}])"),
        test::minimal_batch_json(R"(,"timestamp":"x","coinbase":5)"),
        test::minimal_batch_json(R"(,"timestamp":"x","coinbase":[{"address":Z32}])"),
        test::minimal_batch_json(R"(,"extension":5,"extension":{"nonce":1,"final_hash":Z32})"),
        test::minimal_batch_json(R"(,"extension":{"nonce":1,"final_hash":Z32},"extension":[1])"),
        test::minimal_batch_json(R"(,"target":)" + test::byte_array(32) + R"(,"target":[1,2])"),
        test::minimal_batch_json(
            R"(,"prev_varnholt":[0,0,0,300,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0])"),
        test::minimal_batch_json(
            R"(,"prev_varnholt":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,300,{"a":[]}])"),
        test::minimal_batch_json(R"(,"prev_varnholt":[[1],-1,1.5,"x",null,true])"),
        test::minimal_batch_json(R"(,"prev_varnholt":{"a":1})"),
        test::minimal_batch_json(
            R"(,"transactions":[{"Reveal":{"inputs":[{"predicate":"Script","value":1,"salt":Z32,"commitment":null}],"witnesses":[],"outputs":[],"salt":Z32}}])"),
        test::minimal_batch_json(
            R"(,"transactions":[{"Reveal":{"inputs":[{"predicate":{"Script":{"bytecode":[]}},"value":1,"salt":Z32,"commitment":{}}],"witnesses":[],"outputs":[],"salt":Z32}}])"),
        test::minimal_batch_json(
            R"(,"transactions":[{"Reveal":{"inputs":[[{"Script":{"bytecode":[]}},1,Z32,B32,5]],"witnesses":[{"ScriptInputs":null}],"outputs":[],"salt":Z32}}])"),
        test::minimal_batch_json(
            R"(,"transactions":[{"Reveal":{"inputs":[],"witnesses":[{"ScriptInputs":[[1],[]]},"ScriptInputs"],"outputs":[{"DataBurn":{"payload":)" +
            test::byte_array(81) + R"(}}],"salt":Z32}}])"),
        test::minimal_batch_json(
            R"(,"transactions":[{"Reveal":{"inputs":[],"witnesses":[],"outputs":[{"DataBurn":{"payload":)" +
            test::byte_array(81) +
            R"(,"value_burned":1}},{"Standard":[Z32,1,Z32]}],"salt":Z32}}])"),
        test::minimal_batch_json(
            R"(,"transactions":[{"Consolidate":{"inputs":[],"witness":{"ScriptInputs":[)" +
            test::byte_array(131073) + R"(]},"outputs":[],"salt":5}}])"),
        R"([Z32,[],[1,Z32],[],1,Z32,Z32,Z32,{"deep":[[[{}]]]},7])",
        R"([Z32,[],[1,Z32],null,1])",
        R"([Z32,[],[1,Z32]])",
        "[]",
        "{}",
        "7",
        // Syntax errors just after byte arrays: their message quotes the text
        // read since the last number.
        R"({"prev_varnholt":[1,2,3,4]]})",
        R"({"prev_varnholt":[1,2,3,4] ]})",
        R"({"transactions":[{"Reveal":{"witnesses":[{"ScriptInputs":[[1],[]]}]?}}]})",
        R"({"prev_varnholt":[1,2,3,04]})",
        R"({"prev_varnholt":[1,2,3,]})",
        R"("Batch")",
    };
    for (const std::string& batch : batches) {
        const std::string body = R"({"height":1,"target":"","batch":)" + expand(batch) + "}";
        for (const std::size_t block : {0u, 1u, 5u}) {
            // Only the first 200 characters are quoted, since one batch carries an item of 131073
            // bytes.
            EXPECT_EQ(test::reader_disagreement(body, block), "")
                << batch.substr(0, 200) << " (blocks of " << block << ")";
        }
    }
}

struct TargetCase {
    const char* name;
    std::string text;
    // decode_target puts this name into its messages, so the same fault reads "target" or
    // "share_target" according to the field.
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
        // These fixed bytes bind the table: a text that is expected to decode must begin with 00
        // and end with ff, in upper or lower case.
        EXPECT_EQ((*target)[0], 0x00);
        EXPECT_EQ((*target)[31], 0xff);
        return;
    }
    ASSERT_FALSE(target);
    EXPECT_EQ(target.error().full(), c.full_error);
}

// "0x" with 62 digits has the right length of 64, so only the x at position 1 is wrong. "xyz" has
// an odd length and bad digits, and the odd length is what is reported. Good hex of the wrong size
// gets another message with the byte count: 2 digits give 1, 66 give 33.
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
    // Two characters are an even number, so the x is reached. The table compares the joined text;
    // here the outer message and its cause are checked apart.
    const Result<Hash> target = decode_target("0x", "target");
    ASSERT_FALSE(target);
    EXPECT_EQ(target.error().message(), "invalid target hex");
    EXPECT_EQ(target.error().causes(),
              std::vector<std::string>{"Invalid character 'x' at position 1"});
}

}  // namespace
}  // namespace varnholt
