/*
 * Turns the JSON text of one record into that record, or into an error. Each public function picks
 * a type table and a target; read_value passes the JSON events through ValueEvents into a
 * RecordDecoder, which fills the target in place. An error in the JSON text wins over an error of
 * the record, and the caller gets a value only when there is neither.
 */
#include "core/types/json/record_text_reader.hpp"

#include "core/types/json/decoder_feed.hpp"
#include "core/types/json/json_scalar.hpp"
#include "core/types/json/record_decoder.hpp"
#include "core/types/json/record_types.hpp"
#include "core/types/json/source_reader.hpp"

namespace varnholt {
namespace {

// Every event of one value goes to a record decoder.
class ValueEvents {
  public:
    ValueEvents(BlockCursor& cursor, records::RecordDecoder& decoder)
        : cursor_(cursor), feed_(cursor, decoder) {}

    bool scalar(const JsonScalar& value) {
        // The answer is true even if the decoder has found a record error; that error waits in the
        // decoder until read_value asks for it.
        feed_.scalar(value);
        return true;
    }
    bool open(bool object) {
        // Counted before the decoder hears of the value, so one nested too deep never reaches it.
        // A depth of exactly MAX_JSON_DEPTH still passes.
        if (++depth_ > MAX_JSON_DEPTH)
            return fail("recursion limit exceeded");
        feed_.open(object);
        return true;
    }
    bool key(std::string_view key) {
        feed_.key(key);
        return true;
    }
    bool close() {
        --depth_;
        feed_.close();
        return true;
    }
    bool fail(const std::string& message) {
        // The first failure is kept, with the position the cursor had at that moment.
        if (!error_)
            error_ = Error(message + cursor_.position_suffix());
        return false;
    }

    [[nodiscard]] const std::optional<Error>& error() const { return error_; }

  private:
    BlockCursor& cursor_;
    DecoderFeed feed_;
    std::optional<Error> error_;
    std::size_t depth_ = 0;
};

std::optional<Error> read_value(std::string_view text, const records::ValueType& type,
                                void* target) {
    StringSource source(text);
    BlockCursor cursor(source);
    records::RecordDecoder decoder(type, target);
    ValueEvents events(cursor, decoder);
    const bool ok = read_json_events(cursor, events);
    if (events.error())
        return events.error();
    if (!ok)
        return Error("invalid text" + cursor.position_suffix());
    return decoder.error();
}

template <class T>
Result<T> read_as(std::string_view text, const records::ValueType& type) {
    // T must be the type that the table's functions cast to, as &value loses its type on the way.
    T value{};
    if (std::optional<Error> error = read_value(text, type, &value))
        return std::move(*error);
    return value;
}

}  // namespace

Result<Batch> read_batch(std::string_view text) {
    Batch batch;
    std::vector<Transaction> transactions;
    KeepTransactions keep(transactions);
    // The table's targets reach the batch and the sink through this pair of pointers. Transactions
    // gather in the local vector and join the batch only after the whole text was read without
    // error.
    records::BatchTarget target{&batch, &keep};
    if (std::optional<Error> error = read_value(text, records::batch_type(), &target))
        return std::move(*error);
    batch.transactions = std::move(transactions);
    return batch;
}

Result<Transaction> read_transaction(std::string_view text) {
    return read_as<Transaction>(text, records::transaction_type());
}
Result<Output> read_output(std::string_view text) {
    return read_as<Output>(text, records::output_type());
}
Result<Predicate> read_predicate(std::string_view text) {
    return read_as<Predicate>(text, records::predicate_type());
}
Result<Witness> read_witness(std::string_view text) {
    return read_as<Witness>(text, records::witness_type());
}
Result<InputReveal> read_input_reveal(std::string_view text) {
    return read_as<InputReveal>(text, records::input_reveal_type());
}

}  // namespace varnholt
