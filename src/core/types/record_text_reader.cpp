/*
 * Reads chain records from JSON text in a single pass, without building a tree. The JSON reader
 * sends its events to ValueHandler, which passes them to a RecordDecoder that writes straight into
 * the target described by a type table. Long byte arrays take a shortcut in which the cursor hands
 * over numbers directly. Errors in the text come from the handler, errors in the record from the
 * decoder once the text has been read.
 */
#include "core/types/record_text_reader.hpp"

#include "core/types/json_scalar.hpp"
#include "core/types/record_decoder.hpp"
#include "core/types/record_types.hpp"
#include "core/types/source_reader.hpp"

namespace varnholt {
namespace {

using Json = nlohmann::json;

// Hands every event of one value to a record decoder.
class ValueHandler {
  public:
    ValueHandler(BlockCursor& cursor, decoding::RecordDecoder& decoder)
        : cursor_(cursor), decoder_(decoder) {}

    bool null() { return scalar(JsonScalar::null()); }
    bool boolean(bool b) { return scalar(JsonScalar::of_boolean(b)); }
    bool number_integer(Json::number_integer_t n) { return scalar(JsonScalar::of_integer(n)); }
    // The first number arrives as an ordinary event. If the decoder is still inside a byte array
    // and a comma follows, the cursor can deliver the next numbers itself, sparing an event for
    // each.
    bool number_unsigned(Json::number_unsigned_t n) {
        decoder_.unsigned_number(n);
        if (decoder_.in_byte_array() && cursor_.follows_comma())
            cursor_.take_number_run([this](std::uint32_t m) { decoder_.unsigned_number(m); });
        return true;
    }
    bool number_float(Json::number_float_t x, const std::string&) {
        return scalar(JsonScalar::of_float(x));
    }
    bool string(std::string& s) { return scalar(JsonScalar::of_string(s)); }
    bool binary(Json::binary_t&) { return fail("unexpected binary value"); }
    bool start_object(std::size_t) { return open(true); }
    bool start_array(std::size_t) { return open(false); }
    bool key(std::string& k) {
        decoder_.key(k);
        return true;
    }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
        return fail(reader_message(error.what()));
    }

    [[nodiscard]] const std::optional<Error>& error() const { return error_; }

  private:
    // Keeps the first error, with the position where it arose. Returning false tells the reader to
    // stop.
    bool fail(const std::string& message) {
        if (!error_)
            error_ = Error(message + cursor_.position_suffix());
        return false;
    }
    bool scalar(const JsonScalar& value) {
        decoder_.scalar(value);
        return true;
    }
    // Depth is checked before the decoder hears of the container, so a value nested too deeply
    // adds no frame there.
    bool open(bool object) {
        if (++depth_ > MAX_JSON_DEPTH)
            return fail("recursion limit exceeded");
        decoder_.start(object);
        // Must come after start(), since only then does the decoder know whether the new array
        // holds bytes.
        if (!object && decoder_.in_byte_array())
            cursor_.take_number_run([this](std::uint32_t n) { decoder_.unsigned_number(n); });
        return true;
    }
    bool close() {
        --depth_;
        decoder_.end();
        return true;
    }

    BlockCursor& cursor_;
    decoding::RecordDecoder& decoder_;
    std::optional<Error> error_;
    std::size_t depth_ = 0;
};

// `target` must be of the type that `type` describes, as the void pointer hides any mismatch from
// the compiler.
std::optional<Error> read_value(std::string_view text, const decoding::ValueType& type,
                                void* target) {
    StringSource source(text);
    BlockCursor cursor(source);
    decoding::RecordDecoder decoder(type, target);
    ValueHandler handler(cursor, decoder);
    const bool ok = read_json_events(cursor, handler);
    // A text error outranks a record error: with a missing field and a later syntax error, the
    // syntax error is returned.
    if (handler.error())
        return handler.error();
    if (!ok)
        return Error("invalid text" + cursor.position_suffix());
    return decoder.error();
}

// On error the partly filled value is dropped, and the caller gets only the error.
template <class T>
Result<T> read_as(std::string_view text, const decoding::ValueType& type) {
    T value{};
    if (std::optional<Error> error = read_value(text, type, &value))
        return std::move(*error);
    return value;
}

}  // namespace

// The root target is a BatchTarget, not the Batch itself, because transactions go through a sink
// into their own vector. They are moved into the batch only after the whole text was read without
// error.
Result<Batch> read_batch(std::string_view text) {
    Batch batch;
    std::vector<Transaction> transactions;
    KeepTransactions keep(transactions);
    decoding::BatchTarget target{&batch, &keep};
    if (std::optional<Error> error = read_value(text, decoding::batch_type(), &target))
        return std::move(*error);
    batch.transactions = std::move(transactions);
    return batch;
}

Result<Transaction> read_transaction(std::string_view text) {
    return read_as<Transaction>(text, decoding::transaction_type());
}
Result<Output> read_output(std::string_view text) {
    return read_as<Output>(text, decoding::output_type());
}
Result<Predicate> read_predicate(std::string_view text) {
    return read_as<Predicate>(text, decoding::predicate_type());
}
Result<Witness> read_witness(std::string_view text) {
    return read_as<Witness>(text, decoding::witness_type());
}
Result<InputReveal> read_input_reveal(std::string_view text) {
    return read_as<InputReveal>(text, decoding::input_reveal_type());
}

}  // namespace varnholt
