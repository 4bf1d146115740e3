/*
 * Supplies batches as test data in two forms: JSON text, written with short tokens that are
 * expanded into arrays of 32 numbers, and a Batch object filled in directly. The parsed JSON form
 * is made from the text form, so a change to the text changes both.
 */
#include "support/record_fixtures.hpp"

namespace varnholt::test {

std::string byte_array(std::size_t count, int value) {
    std::string text = "[";
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0)
            text += ",";
        text += std::to_string(value);
    }
    return text + "]";
}

// Works on its own copy of the text and replaces each occurrence: B32 becomes the numbers 0 to 31,
// Z32 the result of byte_array(32).
std::string expand(std::string text) {
    std::string counting = "[";
    for (int i = 0; i < 32; ++i) {
        if (i > 0)
            counting += ",";
        counting += std::to_string(i);
    }
    counting += "]";
    for (const auto& [token, replacement] :
         {std::pair<std::string, std::string>{"Z32", byte_array(32)}, {"B32", counting}}) {
        for (std::size_t at = text.find(token); at != std::string::npos;
             at = text.find(token, at)) {
            text.replace(at, token.size(), replacement);
            // Resumes the search behind the inserted array.
            at += replacement.size();
        }
    }
    return text;
}

// The extra text lands between the last field and the closing brace, so it must be empty or start
// with a comma; tokens inside it are expanded as well.
std::string minimal_batch_json(const std::string& extra) {
    return expand(
        R"({"prev_varnholt":Z32,"transactions":[],"extension":{"nonce":0,"final_hash":Z32},)"
        R"("timestamp":0,"target":Z32,"prev_header_hash":Z32)" +
        extra + "}");
}

nlohmann::json minimal_batch() {
    return nlohmann::json::parse(minimal_batch_json());
}

namespace {
Hash filled(std::uint8_t byte) {
    Hash hash;
    hash.fill(byte);
    return hash;
}
// Counts up from first and wraps after 255: count 2 from 0xfe gives 0xfe, 0xff.
Bytes bytes_of(std::size_t count, std::uint8_t first) {
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>(first + i);
    return bytes;
}
}  // namespace

// Mixes ordinary values with edge cases: an optional hash both absent and present, a 1500-byte
// script, empty byte strings, zero amounts and the largest 64-bit value. Each call of filled uses
// a different byte, so two swapped hashes make the batch unequal.
Batch rich_batch() {
    InputReveal plain_input{Script{bytes_of(3, 1)}, 500, filled(0x11), std::nullopt};
    InputReveal confidential_input{Script{bytes_of(1500, 7)}, 0, filled(0x12), filled(0x13)};
    Reveal reveal{
        {plain_input, confidential_input},
        {ScriptInputs{{bytes_of(4, 9), Bytes{}}}, ScriptInputs{}},
        {Standard{filled(0x21), 18446744073709551615u, filled(0x22)},
         Confidential{filled(0x23), filled(0x24), filled(0x25)}, DataBurn{bytes_of(80, 0x30), 9}},
        filled(0x26)};
    Consolidate consolidate{
        {plain_input}, ScriptInputs{{bytes_of(2, 0xfe)}}, {DataBurn{Bytes{}, 0}}, filled(0x27)};
    Batch batch;
    batch.prev_varnholt = filled(0x01);
    batch.transactions = {Commit{filled(0x02), 77}, reveal, consolidate, Commit{filled(0x03), 0}};
    batch.extension = Extension{123456789, filled(0x04)};
    batch.coinbase = {CoinbaseOutput{filled(0x05), 50, filled(0x06)},
                      CoinbaseOutput{filled(0x07), 0, filled(0x08)}};
    batch.timestamp = 1700000000;
    batch.target = filled(0x09);
    batch.state_root = filled(0x0a);
    batch.prev_header_hash = filled(0x0b);
    return batch;
}

}  // namespace varnholt::test
