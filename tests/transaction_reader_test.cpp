/*
 * Feeds small pieces of JSON text to the readers for transactions, witnesses, predicates, input
 * reveals and batches, and checks which are taken and the exact words of the refusals. Most texts
 * are templates: Z32 and B32 stand unquoted where a byte array belongs, so expand has to run
 * before the text is JSON. An empty error string in a table means that the text must be read.
 * Several cases hold two faults at once, because the order of judging is fixed here too.
 */
#include "core/types/json/record_text_reader.hpp"

#include <gtest/gtest.h>

#include "support/record_fixtures.hpp"

namespace varnholt {
namespace {

using nlohmann::json;
using test::byte_array;
using test::expand;

const std::string INPUT = R"({"predicate":{"Script":{"bytecode":[1,2]}},"value":5,"salt":Z32})";
const std::string STANDARD = R"({"Standard":{"address":Z32,"value":1,"salt":Z32}})";

// Builds a witness with one byte array per size, in the given order. For {1, 2, 131073} the arrays
// are items 0, 1 and 2, the numbering that the size messages use.
std::string witness_of(const std::vector<std::size_t>& item_sizes) {
    std::string text = R"({"ScriptInputs":[)";
    for (std::size_t i = 0; i < item_sizes.size(); ++i) {
        if (i > 0)
            text += ',';
        text += byte_array(item_sizes[i], 7);
    }
    return text + "]}";
}

// Takes the JSON text of the whole witness list, brackets included. The input and the output
// around it are well formed, so an error can come only from the witnesses.
std::string reveal_with(const std::string& witnesses) {
    return R"({"Reveal":{"inputs":[)" + INPUT + R"(],"witnesses":)" + witnesses +
           R"(,"outputs":[)" + STANDARD + R"(],"salt":Z32}})";
}

// Without value_burned a case can set a missing field against an oversized payload and see which
// of the two is reported.
std::string data_burn(std::size_t payload, bool with_value = true) {
    return R"({"DataBurn":{"payload":)" + byte_array(payload, 1) +
           (with_value ? R"(,"value_burned":3)" : "") + "}}";
}

struct TransactionCase {
    // Becomes part of the gtest name, so it must be unique in its table and hold only letters,
    // digits and underscores.
    const char* name;
    std::string transaction;
    std::string error;  // empty: accepted
};

// gtest finds this by argument-dependent lookup; without it a failure would print the raw bytes of
// the struct.
void PrintTo(const TransactionCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadTransaction : public ::testing::TestWithParam<TransactionCase> {};

TEST_P(ReadTransaction, AcceptsOrFailsWithTheExactMessage) {
    const TransactionCase& c = GetParam();
    const Result<Transaction> read = read_transaction(expand(c.transaction));
    if (c.error.empty()) {
        EXPECT_TRUE(read) << read.error().message();
    } else {
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().message(), c.error);
    }
}

const std::string UNKNOWN_TRANSACTION = "expected one of `Commit`, `Reveal`, `Consolidate`";

// The size limits are tried on both sides: a witness item of 131072 bytes passes and 131073 fails,
// a DataBurn payload of 80 passes and 81 fails. With items of 1, 131073 and 131074 bytes the
// message names item 1, the first one over. Where two fields are wrong, inputs are judged before
// witnesses and outputs before salt, and a missing value_burned comes before the payload's size.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadTransaction,
    ::testing::Values(
        TransactionCase{"commit", R"({"Commit":{"commitment":Z32,"spam_nonce":1}})", ""},
        TransactionCase{"commit_with_extra_keys",
                        R"({"Commit":{"zzz":[{}],"commitment":Z32,"spam_nonce":1,"a":null}})", ""},
        TransactionCase{"bare_commit", R"("Commit")",
                        "invalid type: unit variant, expected struct variant"},
        TransactionCase{"bare_unknown", R"("Transfer")",
                        "unknown variant `Transfer`, " + UNKNOWN_TRANSACTION},
        TransactionCase{"lower_case_tag", R"({"commit":{}})",
                        "unknown variant `commit`, " + UNKNOWN_TRANSACTION},
        TransactionCase{"two_keys", R"({"Commit":{},"Reveal":{}})",
                        "invalid value: map, expected map with a single key"},
        TransactionCase{"empty_object", R"({})",
                        "invalid value: map, expected map with a single key"},
        TransactionCase{"array", R"([1])", "invalid type: sequence, expected string or map"},
        TransactionCase{"number", R"(7)", "invalid type: integer `7`, expected string or map"},
        TransactionCase{"content_array", R"({"Commit":[Z32,1]})",
                        "invalid type: sequence, expected struct variant"},
        TransactionCase{"content_null", R"({"Commit":null})",
                        "invalid type: null, expected struct variant"},
        TransactionCase{"reveal_empty_lists",
                        R"({"Reveal":{"inputs":[],"witnesses":[],"outputs":[],"salt":Z32}})", ""},
        TransactionCase{"reveal_witness_item_at_limit",
                        reveal_with("[" + witness_of({131072}) + "]"), ""},
        TransactionCase{"reveal_witness_item_over_limit",
                        reveal_with("[" + witness_of({1, 2, 131073}) + "]"),
                        "Witness stack item 2 is 131073 bytes (max 131072)"},
        TransactionCase{"reveal_first_oversized_item_reported",
                        reveal_with("[" + witness_of({1, 131073, 131074}) + "]"),
                        "Witness stack item 1 is 131073 bytes (max 131072)"},
        TransactionCase{"consolidate_witness_over_limit",
                        R"({"Consolidate":{"inputs":[],"witness":)" + witness_of({131073}) +
                            R"(,"outputs":[],"salt":Z32}})",
                        "Witness stack item 0 is 131073 bytes (max 131072)"},
        TransactionCase{"consolidate_witnesses_misspelt",
                        R"({"Consolidate":{"inputs":[],"witnesses":[],"outputs":[],"salt":Z32}})",
                        "missing field `witness`"},
        TransactionCase{"inputs_error_before_witnesses_error",
                        R"({"Reveal":{"inputs":[5],"witnesses":[5],"outputs":[],"salt":Z32}})",
                        "invalid type: integer `5`, expected struct InputReveal"},
        TransactionCase{"outputs_error_before_salt_error",
                        R"({"Reveal":{"inputs":[],"witnesses":[],"outputs":["Bogus"],"salt":5}})",
                        "unknown variant `Bogus`, expected one of `Standard`, `Confidential`, "
                        "`DataBurn`"},
        TransactionCase{"data_burn_80",
                        R"({"Reveal":{"inputs":[],"witnesses":[],"outputs":[)" + data_burn(80) +
                            R"(],"salt":Z32}})",
                        ""},
        TransactionCase{"data_burn_81",
                        R"({"Reveal":{"inputs":[],"witnesses":[],"outputs":[)" + data_burn(81) +
                            R"(],"salt":Z32}})",
                        "DataBurn payload exceeds max size of 80"},
        TransactionCase{"data_burn_missing_value_before_size",
                        R"({"Reveal":{"inputs":[],"witnesses":[],"outputs":[)" +
                            data_burn(100, false) + R"(],"salt":Z32}})",
                        "missing field `value_burned`"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

struct PartCase {
    const char* name;
    std::string text;
    std::string error;
};

void PrintTo(const PartCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadWitnessAndPredicate : public ::testing::TestWithParam<PartCase> {};

TEST_P(ReadWitnessAndPredicate, FailsWithTheExactMessage) {
    const PartCase& c = GetParam();
    const std::string value = expand(c.text);
    const std::string name = c.name;
    // The name is more than a label here: names starting with "witness" go to read_witness and the
    // rest to read_predicate. A failing text is read twice, once to learn that it fails and once
    // to fetch the error.
    const std::optional<Error> error =
        name.starts_with("witness")
            ? (read_witness(value) ? std::nullopt : std::optional(read_witness(value).error()))
            : (read_predicate(value) ? std::nullopt : std::optional(read_predicate(value).error()));
    ASSERT_EQ(error.has_value(), !c.error.empty());
    if (error) {
        EXPECT_EQ(error->message(), c.error);
    }
}

// A bare tag is refused by the kind of content it lacks: newtype variant for ScriptInputs here,
// struct variant for Commit above. Bytes must come as arrays of numbers, so the hex texts "ab" and
// "00" are refused as strings.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadWitnessAndPredicate,
    ::testing::Values(PartCase{"witness_empty_stack", R"({"ScriptInputs":[]})", ""},
                      PartCase{"witness_bare", R"("ScriptInputs")",
                               "invalid type: unit variant, expected newtype variant"},
                      PartCase{"witness_object_content", R"({"ScriptInputs":{}})",
                               "invalid type: map, expected a sequence"},
                      PartCase{"witness_hex_item", R"({"ScriptInputs":["ab"]})",
                               "invalid type: string \"ab\", expected a sequence"},
                      PartCase{"predicate_unknown", R"({"P2PKH":{}})",
                               "unknown variant `P2PKH`, expected `Script`"},
                      PartCase{"predicate_missing_bytecode", R"({"Script":{}})",
                               "missing field `bytecode`"},
                      PartCase{"predicate_bytecode_text", R"({"Script":{"bytecode":"00"}})",
                               "invalid type: string \"00\", expected a sequence"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(ReadInputReveal, CommitmentFormsAndArrayForm) {
    // The flag says whether a commitment is expected. An absent key, a null and a three-element
    // array all mean none; the array order is predicate, value, salt, commitment.
    const std::vector<std::pair<std::string, bool>> cases = {
        {R"({"predicate":{"Script":{"bytecode":[]}},"value":1,"salt":Z32})", false},
        {R"({"predicate":{"Script":{"bytecode":[]}},"value":1,"salt":Z32,"commitment":null})",
         false},
        {R"({"predicate":{"Script":{"bytecode":[]}},"value":1,"salt":Z32,"commitment":B32})", true},
        {R"([{"Script":{"bytecode":[]}},1,Z32])", false},
        {R"([{"Script":{"bytecode":[]}},1,Z32,B32])", true},
    };
    for (const auto& [text, has_commitment] : cases) {
        const Result<InputReveal> input = read_input_reveal(expand(text));
        ASSERT_TRUE(input) << text << ": " << input.error().message();
        EXPECT_EQ(input->commitment.has_value(), has_commitment) << text;
        if (has_commitment) {
            // B32 holds 31 at index 31, so this shows that the content arrived and not just that
            // something is present.
            EXPECT_EQ((*input->commitment)[31], 31);
        }
    }
    // Three elements are the least, since only the commitment at the end may be left off. Two
    // elements lack the salt, yet the message still speaks of 4.
    const Result<InputReveal> short_array = read_input_reveal(R"([{"Script":{"bytecode":[]}},1])");
    ASSERT_FALSE(short_array);
    EXPECT_EQ(short_array.error().message(),
              "invalid length 2, expected struct InputReveal with 4 elements");
}

TEST(ReadBatchTransactions, FirstFailingTransactionRejectsTheBatch) {
    json batch = test::minimal_batch();
    // The second and third entries are both faulty. The unknown `Transfer` comes first in the
    // list, so it is reported and the empty Commit after it is not.
    batch["transactions"] = json::parse(
        expand(R"([{"Commit":{"commitment":Z32,"spam_nonce":1}},"Transfer",{"Commit":{}}])"));
    const Result<Batch> read = read_batch(batch.dump());
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), "unknown variant `Transfer`, " + UNKNOWN_TRANSACTION);
}

}  // namespace
}  // namespace varnholt
