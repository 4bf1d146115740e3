/*
 * Reduces each transaction to its id and its JSON text, after which the record can be overwritten
 * by the next; condense runs a batch already in memory through the same sink.
 */
#include "core/types/condensed_batch.hpp"

#include "core/types/json/batch_writer.hpp"

namespace varnholt {

void CondenseTransactions::restart() {
    batch_.transaction_ids.clear();
    batch_.transactions_text.clear();
}

void CondenseTransactions::keep() {
    scratch_text_.clear();
    // The ids serve as the count of transactions kept so far, so this test must come before the
    // new id is pushed.
    if (!batch_.transaction_ids.empty())
        scratch_text_.push_back(',');
    append_transaction(scratch_text_, scratch_);
    batch_.transactions_text.append(scratch_text_);
    batch_.transaction_ids.push_back(transaction_id(scratch_));
}

CondensedBatch condense(const Batch& batch) {
    CondensedBatch condensed;
    CondenseTransactions sink(condensed);
    sink.restart();
    for (const Transaction& transaction : batch.transactions) {
        sink.next() = transaction;
        sink.keep();
    }
    condensed.fields = batch;
    condensed.fields.transactions.clear();
    return condensed;
}

BatchHeader batch_header(const CondensedBatch& batch) {
    return batch_header(batch.fields, batch.transaction_ids);
}

}  // namespace varnholt
