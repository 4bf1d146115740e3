/*
 * Checks that write_batch gives a Batch one fixed JSON text, with ascending keys, defaults written
 * out and unknown input dropped. Most tests send text through read_back, which wraps it in a work
 * reply and parses it with the production readers, then compare records, text or both. Writing the
 * records just read must reproduce the same bytes. The last test rebuilds that text from the
 * frame, extension and transactions that are produced separately.
 */
#include "core/types/json/batch_writer.hpp"

#include <gtest/gtest.h>

#include "core/types/condensed_batch.hpp"
#include "core/types/json/record_text_reader.hpp"
#include "core/types/work_response.hpp"
#include "support/record_fixtures.hpp"

namespace varnholt {
namespace {

using nlohmann::json;
using test::expand;

// Text back through both reading stages, as the pool's reply would be.
Result<Batch> read_back(const std::string& batch_text) {
    // The height and empty target only fill out the envelope, since nothing but the batch is
    // handed back.
    auto reply = read_work_response(R"({"height":1,"target":"","batch":)" + batch_text + "}");
    if (!reply)
        return reply.error();
    // A reply can parse while its batch does not, and batch_error carries that second failure.
    // Both checks must come before the batch is moved out.
    if (reply->batch_error)
        return *reply->batch_error;
    return std::move(reply->batch);
}

TEST(WriteBatch, RichBatchRoundTripsToEqualRecordsAndIdenticalText) {
    const Batch original = test::rich_batch();
    const std::string text = write_batch(original);
    const Result<Batch> read = read_back(text);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, original);
    // Equal records would not reveal a change in key order or spacing, so the text is compared as
    // well.
    EXPECT_EQ(write_batch(*read), text);
}

TEST(WriteBatch, PoolTextWithUnknownKeysRepeatsAndArrayFormsIsNormalised) {
    // Unknown keys, a repeated key (the later value wins), array-form records.
    const std::string pool_text = expand(
        R"({"zz":1,"prev_varnholt":B32,"transactions":[)"
        R"({"Commit":{"spam_nonce":3,"commitment":Z32,"note":"skip me"}},)"
        R"({"Consolidate":{"inputs":[[{"Script":{"bytecode":[9]}},4,Z32]],"witness":{"ScriptInputs":[]},"outputs":[],"salt":Z32}}],)"
        R"("extension":[7,Z32],"coinbase":[[Z32,2,Z32]],"timestamp":1,"timestamp":2,"target":Z32,)"
        R"("prev_header_hash":Z32,"extra":[{}]})");
    const Result<Batch> first = read_back(pool_text);
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(first->timestamp, 2u);
    const std::string written = write_batch(*first);
    // "note" stood inside a Commit while "zz" and "extra" stood at the top level, so these three
    // lines cover dropping at both depths.
    EXPECT_EQ(written.find("skip me"), std::string::npos);
    EXPECT_EQ(written.find("\"zz\""), std::string::npos);
    EXPECT_EQ(written.find("\"extra\""), std::string::npos);
    const Result<Batch> second = read_back(written);
    ASSERT_TRUE(second);
    // The first batch came from array forms and the second from the writer's own form, so equality
    // shows that both spellings yield the same records.
    EXPECT_EQ(*second, *first);
    EXPECT_EQ(write_batch(*second), written);
}

TEST(WriteBatch, KeysAscendDefaultsAreWrittenAndNothingButIntegersAndNulls) {
    const Result<Batch> minimal = read_batch(test::minimal_batch_json());
    ASSERT_TRUE(minimal);
    Batch batch = *minimal;
    // The largest 64-bit value, 2^64 - 1, would come out as 18446744073709551616 if it passed
    // through a double.
    batch.extension.nonce = 18446744073709551615u;
    // The absent commitment must be written as null and the empty script as an empty bytecode
    // array, rather than being left out.
    batch.transactions.push_back(
        Reveal{{InputReveal{Script{}, 1, Hash{}, std::nullopt}}, {ScriptInputs{}}, {}, Hash{}});
    const std::string z32 = test::byte_array(32);
    const std::string expected =
        "{\"coinbase\":[],\"extension\":{\"final_hash\":" + z32 +
        ",\"nonce\":18446744073709551615},\"prev_header_hash\":" + z32 +
        ",\"prev_varnholt\":" + z32 + ",\"state_root\":" + z32 + ",\"target\":" + z32 +
        ",\"timestamp\":0,\"transactions\":[{\"Reveal\":{\"inputs\":[{\"commitment\":null,"
        "\"predicate\":{\"Script\":{\"bytecode\":[]}},\"salt\":" +
        z32 + ",\"value\":1}],\"outputs\":[],\"salt\":" + z32 +
        ",\"witnesses\":[{\"ScriptInputs\":[]}]}}]}";
    EXPECT_EQ(write_batch(batch), expected);
}

TEST(WriteBatch, OutputAndTransactionKeyOrders) {
    Batch batch;
    batch.transactions = {Commit{Hash{}, 5}, Consolidate{{}, ScriptInputs{}, {}, Hash{}}};
    batch.coinbase = {CoinbaseOutput{Hash{}, 3, Hash{}}};
    // Read back keeping the written order of keys.
    const auto written = nlohmann::ordered_json::parse(write_batch(batch));
    // Collects key names in document order. It takes an ordered_json because a plain json object
    // sorts its keys and would hide a wrong order.
    auto keys = [](const nlohmann::ordered_json& object) {
        std::vector<std::string> names;
        for (const auto& [key, value] : object.items())
            names.push_back(key);
        return names;
    };
    using Keys = std::vector<std::string>;
    EXPECT_EQ(keys(written["transactions"][0]["Commit"]), (Keys{"commitment", "spam_nonce"}));
    EXPECT_EQ(keys(written["transactions"][1]["Consolidate"]),
              (Keys{"inputs", "outputs", "salt", "witness"}));
    EXPECT_EQ(keys(written["coinbase"][0]), (Keys{"address", "salt", "value"}));
    // The indexes rely on rich_batch keeping a Reveal second, with Standard, Confidential and
    // DataBurn outputs in that order. The result must stay a copy, because the parsed document is
    // a temporary that ends with this statement.
    const auto outputs = nlohmann::ordered_json::parse(
        write_batch(test::rich_batch()))["transactions"][1]["Reveal"]["outputs"];
    EXPECT_EQ(keys(outputs[0]["Standard"]), (Keys{"address", "salt", "value"}));
    EXPECT_EQ(keys(outputs[1]["Confidential"]), (Keys{"address", "commitment", "salt"}));
    EXPECT_EQ(keys(outputs[2]["DataBurn"]), (Keys{"payload", "value_burned"}));
}

// The text a job keeps for its submissions is the same text, cut around the
// extension and the transactions.
TEST(WriteBatch, FrameAndCondensedTransactionsMakeTheWholeText) {
    const Batch batch = test::rich_batch();
    const CondensedBatch condensed = condense(batch);
    const BatchTextFrame frame = write_batch_frame(condensed.fields);
    std::string extension;
    append_extension(extension, batch.extension);
    // The frame's three pieces alternate with the two values cut out of it, the extension first
    // because its key sorts before "transactions".
    EXPECT_EQ(frame.up_to_extension + extension + frame.up_to_transactions +
                  condensed.transactions_text.to_string() + frame.after_transactions,
              write_batch(batch));
    EXPECT_EQ(condensed.transaction_ids.size(), batch.transactions.size());
    // The header computed from the condensed form must match the one computed from the full
    // records.
    EXPECT_EQ(batch_header(condensed), batch_header(batch));
}

}  // namespace
}  // namespace varnholt
