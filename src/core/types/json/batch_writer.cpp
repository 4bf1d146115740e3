/*
 * Writes a batch as JSON in three pieces with gaps for the extension and the transactions.
 * write_batch_frame walks the record table and moves on to the next piece at each gap; write_batch
 * then fills the gaps through append_extension and append_transaction.
 */
#include "core/types/json/batch_writer.hpp"

#include "core/types/json/record_types.hpp"
#include "core/types/json/record_writer.hpp"

namespace varnholt {

void append_extension(std::string& out, const Extension& extension) {
    records::append_value(out, records::extension_type(), &extension);
}

void append_transaction(std::string& out, const Transaction& transaction) {
    records::append_value(out, records::transaction_type(), &transaction);
}

// The batch's own table, walked as the record writer walks any record, but
// cut at the extension and the transactions: those are written apart.
BatchTextFrame write_batch_frame(const Batch& batch) {
    const records::RecordType& record = *records::batch_type().record;
    // The target holds a pointer to a non-const Batch, so constness is cast off although the batch
    // is only being written out as text.
    records::BatchTarget target{const_cast<Batch*>(&batch), nullptr};
    BatchTextFrame frame;
    std::string* out = &frame.up_to_extension;
    out->push_back('{');
    bool first = true;
    // The pieces come out right only while key_order puts the extension before the transactions,
    // as ascending byte order does.
    for (const std::uint8_t index : record.key_order) {
        const records::FieldType& field = record.fields[index];
        records::append_key(*out, field.key, first);
        first = false;
        if (field.key == "extension") {
            out = &frame.up_to_transactions;
        } else if (field.key == "transactions") {
            // The brackets belong to the frame, so a batch without transactions reads [] and
            // callers insert only the elements and their commas.
            out->push_back('[');
            out = &frame.after_transactions;
            out->push_back(']');
        } else {
            records::append_value(*out, *field.type, field.target(&target));
        }
    }
    out->push_back('}');
    return frame;
}

std::string write_batch(const Batch& batch) {
    const BatchTextFrame frame = write_batch_frame(batch);
    std::string text = frame.up_to_extension;
    append_extension(text, batch.extension);
    text += frame.up_to_transactions;
    for (std::size_t i = 0; i < batch.transactions.size(); ++i) {
        if (i > 0)
            text.push_back(',');
        append_transaction(text, batch.transactions[i]);
    }
    text += frame.after_transactions;
    return text;
}

}  // namespace varnholt
