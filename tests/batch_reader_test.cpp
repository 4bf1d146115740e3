/*
 * Checks how read_batch turns JSON text into a Batch, and the exact message it gives when it
 * cannot. The helpers start from minimal_batch and replace, remove or reorder its fields as parsed
 * JSON; ReadBatch then dumps the result to text for the reader. A batch may be an object with
 * named fields or an array in a fixed field order, and the table covers both. The last two tests
 * look at default values and at which of two errors is reported.
 */
#include "core/types/json/record_text_reader.hpp"

#include <gtest/gtest.h>

#include "support/record_fixtures.hpp"

namespace varnholt {
namespace {

using nlohmann::json;
using test::byte_array;
using test::expand;
using test::minimal_batch;

struct BatchCase {
    const char* name;
    json batch;
    std::string error;  // empty: read succeeds
};

void PrintTo(const BatchCase& c, std::ostream* os) {
    *os << c.name;
}

// Replaces one field, or adds it when the key is new. The value is given as JSON text so that a
// number keeps its kind: 1.0 is still a floating point and 18446744073709551615 an unsigned
// integer when dumped again.
json with(const char* key, const std::string& value_text) {
    json batch = minimal_batch();
    batch[key] = json::parse(expand(value_text));
    return batch;
}

json without(const char* key) {
    json batch = minimal_batch();
    batch.erase(key);
    return batch;
}

// The batch in its array form, cut after `count` fields.
json as_array(std::size_t count) {
    const json object = minimal_batch();
    const char* order[] = {"prev_varnholt", "transactions", "extension",  "coinbase",
                           "timestamp",     "target",       "state_root", "prev_header_hash"};
    json array = json::array();
    for (std::size_t i = 0; i < count && i < 8; ++i) {
        // On a const json, operator[] is undefined for an absent key, hence the check. A field
        // that minimal_batch leaves out still needs a filler, or the fields after it would move up
        // one place and be read as the wrong ones.
        if (object.contains(order[i])) {
            array.push_back(object[order[i]]);
        } else {
            array.push_back(std::string(order[i]) == "coinbase" ? json::array()
                                                                : json::parse(expand("Z32")));
        }
    }
    return array;
}

class ReadBatch : public ::testing::TestWithParam<BatchCase> {};

TEST_P(ReadBatch, ReadsOrFailsWithTheExactMessage) {
    const BatchCase& c = GetParam();
    // The dump writes object keys in alphabetical order, so the object cases do not present the
    // fields in their declared order.
    const Result<Batch> batch = read_batch(c.batch.dump());
    if (c.error.empty()) {
        EXPECT_TRUE(batch) << batch.error().message();
    } else {
        ASSERT_FALSE(batch);
        EXPECT_EQ(batch.error().message(), c.error);
    }
}

// Pads the eight fields with zeros up to the count; a count of 8 or less gives just the eight.
json extra_array(std::size_t count) {
    json array = as_array(8);
    while (array.size() < count)
        array.push_back(0);
    return array;
}

// In array form, the length in a "too short" message is the index of the first absent field that
// has no default. Cut to 6, the array lacks state_root at index 6, which has a default, so the
// error comes at prev_header_hash, index 7. Cut to 1, it comes at transactions, index 1. An array
// that is too long gets a different message, with its full length.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadBatch,
    ::testing::Values(
        BatchCase{"minimal", minimal_batch(), ""}, BatchCase{"array_form", as_array(8), ""},
        BatchCase{"array_form_cut_after_target", as_array(6),
                  "invalid length 7, expected struct Batch with 8 elements"},
        BatchCase{"array_form_cut_after_prev_varnholt", as_array(1),
                  "invalid length 1, expected struct Batch with 8 elements"},
        BatchCase{"array_form_too_long", extra_array(9),
                  "invalid length 9, expected fewer elements in array"},
        BatchCase{"null", json(nullptr), "invalid type: null, expected struct Batch"},
        BatchCase{"string", json("x"), "invalid type: string \"x\", expected struct Batch"},
        BatchCase{"missing_prev_header_hash", without("prev_header_hash"),
                  "missing field `prev_header_hash`"},
        BatchCase{"missing_extension", without("extension"), "missing field `extension`"},
        BatchCase{"missing_first_in_declared_order",
                  [] {
                      // Both fields are gone, and the message must name prev_varnholt, index 0 in
                      // the declared order, rather than target, index 5.
                      json b = without("target");
                      b.erase("prev_varnholt");
                      return b;
                  }(),
                  "missing field `prev_varnholt`"},
        BatchCase{"prev_varnholt_31", with("prev_varnholt", byte_array(31)),
                  "invalid length 31, expected an array of length 32"},
        BatchCase{"prev_varnholt_33", with("prev_varnholt", byte_array(33)),
                  "invalid length 33, expected fewer elements in array"},
        BatchCase{"prev_varnholt_element_256", with("prev_varnholt", byte_array(32, 256)),
                  "invalid value: integer `256`, expected u8"},
        BatchCase{"prev_varnholt_element_negative", with("prev_varnholt", byte_array(32, -1)),
                  "invalid value: integer `-1`, expected u8"},
        BatchCase{"prev_varnholt_element_float", with("prev_varnholt", "[1.5]"),
                  "invalid type: floating point `1.5`, expected u8"},
        BatchCase{"prev_varnholt_hex_string", with("prev_varnholt", "\"00ff\""),
                  "invalid type: string \"00ff\", expected an array of length 32"},
        BatchCase{"timestamp_float", with("timestamp", "1.0"),
                  "invalid type: floating point `1.0`, expected u64"},
        BatchCase{"timestamp_negative", with("timestamp", "-1"),
                  "invalid value: integer `-1`, expected u64"},
        BatchCase{"timestamp_max", with("timestamp", "18446744073709551615"), ""},
        BatchCase{"timestamp_boolean", with("timestamp", "true"),
                  "invalid type: boolean `true`, expected u64"},
        BatchCase{"transactions_object", with("transactions", "{}"),
                  "invalid type: map, expected a sequence"},
        BatchCase{"extension_array_form", with("extension", "[7,Z32]"), ""},
        BatchCase{"extension_array_too_short", with("extension", "[7]"),
                  "invalid length 1, expected struct Extension with 2 elements"},
        BatchCase{"coinbase_entry_array_form", with("coinbase", "[[Z32,5,Z32]]"), ""},
        BatchCase{"coinbase_entry_missing_salt", with("coinbase", R"([{"address":Z32,"value":5}])"),
                  "missing field `salt`"},
        BatchCase{"coinbase_entry_number", with("coinbase", "[5]"),
                  "invalid type: integer `5`, expected struct CoinbaseOutput"},
        BatchCase{"unknown_keys_skipped", with("surprise", R"([{"deep":[1,2,"x"]}])"), ""}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(ReadBatch, MissingOptionalFieldsTakeTheirDefaults) {
    const Result<Batch> batch = read_batch(minimal_batch().dump());
    ASSERT_TRUE(batch);
    EXPECT_TRUE(batch->coinbase.empty());
    EXPECT_EQ(batch->state_root, Hash{});
    // Seven elements leave out just prev_header_hash, which has no default, so this must fail
    // where a missing coinbase or state_root does not.
    const Result<Batch> cut = read_batch(as_array(7).dump());
    ASSERT_FALSE(cut);
}

TEST(ReadBatch, ElementErrorsComeBeforeLengthErrors) {
    json batch = with("prev_varnholt", byte_array(40));
    // The array is now wrong twice: element 3 does not fit a u8, and there are 8 elements too
    // many. Elements are read in order, so 300 is reported before the reader gets to the surplus.
    batch["prev_varnholt"][3] = 300;
    const Result<Batch> read = read_batch(batch.dump());
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), "invalid value: integer `300`, expected u8");
}

}  // namespace
}  // namespace varnholt
