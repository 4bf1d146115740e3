/*
 * Writes a batch as compact JSON by appending directly to a string, without building a tree first.
 * Small helpers emit bytes, numbers, keys and lists; the record writers call them in a fixed key
 * order, and that order is the order in the text. The batch is split into a frame of constant
 * pieces around the extension and the transactions, so those two parts can be written separately
 * and joined in between.
 */
#include "core/types/batch_writer.hpp"

#include <array>
#include <charconv>
#include <span>
#include <string_view>

namespace varnholt {
namespace {

// "0" to "255", each with its length, so that a byte is one small copy.
struct ByteText {
    // Only the first `length` characters count; the rest are zero padding, not a terminated
    // string.
    std::array<char, 3> digits;
    std::uint8_t length;
};
constexpr std::array<ByteText, 256> make_byte_texts() {
    std::array<ByteText, 256> texts{};
    for (int byte = 0; byte < 256; ++byte) {
        ByteText& text = texts[static_cast<std::size_t>(byte)];
        // For 207 the digits are 207 / 100 = 2, 207 / 10 % 10 = 0 and 207 % 10 = 7. Testing the
        // largest range first keeps leading zeros out.
        if (byte >= 100) {
            text.digits = {char('0' + byte / 100), char('0' + byte / 10 % 10),
                           char('0' + byte % 10)};
            text.length = 3;
        } else if (byte >= 10) {
            text.digits = {char('0' + byte / 10), char('0' + byte % 10), 0};
            text.length = 2;
        } else {
            text.digits = {char('0' + byte), 0, 0};
            text.length = 1;
        }
    }
    return texts;
}
// Built at compile time, so lookups need no initialisation at run time and threads can share the
// table.
constexpr std::array<ByteText, 256> BYTE_TEXTS = make_byte_texts();

// Bytes 0, 17 and 255 become [0,17,255]; an empty span becomes [].
void append_bytes(std::string& out, std::span<const std::uint8_t> bytes) {
    out.push_back('[');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0)
            out.push_back(',');
        const ByteText& text = BYTE_TEXTS[bytes[i]];
        out.append(text.digits.data(), text.length);
    }
    out.push_back(']');
}

void append_u64(std::string& out, std::uint64_t value) {
    // The largest 64-bit value, 18446744073709551615, has exactly 20 digits, so the conversion
    // always fits. No terminator is written, hence the append up to result.ptr.
    char digits[20];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
}

// A field after the first of its object: ,"key":
void append_key(std::string& out, std::string_view key) {
    // The key is copied unescaped, so it must not contain quotes or backslashes. The leading comma
    // makes this unusable for an object's first key, which the callers write out by hand.
    out.append(",\"");
    out.append(key);
    out.append("\":");
}

// Puts commas between items only, so an empty vector gives []. The callback appends exactly one
// JSON value and no separator.
template <class T, class Append>
void append_list(std::string& out, const std::vector<T>& items, Append append_item) {
    out.push_back('[');
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            out.push_back(',');
        append_item(out, items[i]);
    }
    out.push_back(']');
}

void append_witness(std::string& out, const Witness& witness) {
    out.append("{\"ScriptInputs\":");
    // std::get throws std::bad_variant_access if the witness holds another alternative.
    append_list(out, std::get<ScriptInputs>(witness).stack,
                [](std::string& o, const Bytes& item) { append_bytes(o, item); });
    out.push_back('}');
}

void append_input(std::string& out, const InputReveal& input) {
    out.append("{\"commitment\":");
    // An absent commitment is written as null rather than left out, so the key is always present.
    if (input.commitment)
        append_bytes(out, *input.commitment);
    else
        out.append("null");
    append_key(out, "predicate");
    out.append("{\"Script\":{\"bytecode\":");
    append_bytes(out, std::get<Script>(input.predicate).bytecode);
    // Two braces: one closes the Script body, the other the predicate object around it.
    out.append("}}");
    append_key(out, "salt");
    append_bytes(out, input.salt);
    append_key(out, "value");
    append_u64(out, input.value);
    out.push_back('}');
}

void append_output(std::string& out, const Output& output) {
    // Each overload opens an outer object named after the alternative and an inner one with its
    // fields, and leaves both open. The shared append after the visit closes them, so a new
    // overload must not add its own closing braces.
    struct Visitor {
        std::string& out;
        void operator()(const Standard& o) const {
            out.append("{\"Standard\":{\"address\":");
            append_bytes(out, o.address);
            append_key(out, "salt");
            append_bytes(out, o.salt);
            append_key(out, "value");
            append_u64(out, o.value);
        }
        void operator()(const Confidential& o) const {
            out.append("{\"Confidential\":{\"address\":");
            append_bytes(out, o.address);
            append_key(out, "commitment");
            append_bytes(out, o.commitment);
            append_key(out, "salt");
            append_bytes(out, o.salt);
        }
        void operator()(const DataBurn& o) const {
            out.append("{\"DataBurn\":{\"payload\":");
            append_bytes(out, o.payload);
            append_key(out, "value_burned");
            append_u64(out, o.value_burned);
        }
    };
    std::visit(Visitor{out}, output);
    out.append("}}");
}

// Reveal and Consolidate both carry an `inputs` list, so one template serves the two.
template <class Spend>
void append_spend_inputs(std::string& out, const Spend& spend) {
    append_list(out, spend.inputs, append_input);
}

}  // namespace

void append_extension(std::string& out, const Extension& extension) {
    out.append("{\"final_hash\":");
    append_bytes(out, extension.final_hash);
    append_key(out, "nonce");
    append_u64(out, extension.nonce);
    out.push_back('}');
}

void append_transaction(std::string& out, const Transaction& transaction) {
    struct Visitor {
        std::string& out;
        void operator()(const Commit& t) const {
            out.append("{\"Commit\":{\"commitment\":");
            append_bytes(out, t.commitment);
            append_key(out, "spam_nonce");
            append_u64(out, t.spam_nonce);
        }
        void operator()(const Reveal& t) const {
            out.append("{\"Reveal\":{\"inputs\":");
            append_spend_inputs(out, t);
            append_key(out, "outputs");
            append_list(out, t.outputs, append_output);
            append_key(out, "salt");
            append_bytes(out, t.salt);
            append_key(out, "witnesses");
            append_list(out, t.witnesses, append_witness);
        }
        void operator()(const Consolidate& t) const {
            out.append("{\"Consolidate\":{\"inputs\":");
            append_spend_inputs(out, t);
            append_key(out, "outputs");
            append_list(out, t.outputs, append_output);
            append_key(out, "salt");
            append_bytes(out, t.salt);
            append_key(out, "witness");
            append_witness(out, t.witness);
        }
    };
    // As with outputs, the overloads leave two objects open for the line below to close.
    std::visit(Visitor{out}, transaction);
    out.append("}}");
}

BatchTextFrame write_batch_frame(const Batch& batch) {
    BatchTextFrame frame;
    std::string& head = frame.up_to_extension;
    head = "{\"coinbase\":";
    append_list(head, batch.coinbase, [](std::string& out, const CoinbaseOutput& payout) {
        out.append("{\"address\":");
        append_bytes(out, payout.address);
        append_key(out, "salt");
        append_bytes(out, payout.salt);
        append_key(out, "value");
        append_u64(out, payout.value);
        out.push_back('}');
    });
    // The head stops right after "extension": so that the caller can append the object itself.
    append_key(head, "extension");
    // This piece follows the finished extension object, so it begins with the comma that
    // append_key writes. It ends with the opening bracket of the transaction list.
    std::string& middle = frame.up_to_transactions;
    append_key(middle, "prev_header_hash");
    append_bytes(middle, batch.prev_header_hash);
    append_key(middle, "prev_varnholt");
    append_bytes(middle, batch.prev_varnholt);
    append_key(middle, "state_root");
    append_bytes(middle, batch.state_root);
    append_key(middle, "target");
    append_bytes(middle, batch.target);
    append_key(middle, "timestamp");
    append_u64(middle, batch.timestamp);
    append_key(middle, "transactions");
    middle.push_back('[');
    // Closes the transaction list and then the batch object.
    frame.after_transactions = "]}";
    return frame;
}

// Joins the pieces in the one order that gives valid JSON: head, extension, middle, transactions,
// tail.
std::string write_batch(const Batch& batch) {
    const BatchTextFrame frame = write_batch_frame(batch);
    std::string text = frame.up_to_extension;
    append_extension(text, batch.extension);
    text += frame.up_to_transactions;
    // The frame holds no separators for the transactions, so whoever fills it must put the commas
    // between them. With no transactions the text ends in "transactions":[]}.
    for (std::size_t i = 0; i < batch.transactions.size(); ++i) {
        if (i > 0)
            text.push_back(',');
        append_transaction(text, batch.transactions[i]);
    }
    text += frame.after_transactions;
    return text;
}

}  // namespace varnholt
