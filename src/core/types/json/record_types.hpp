#pragma once

// What the chain's records look like in JSON: the one description of each,
// which both the record decoder and the record writer go by.

#include "core/types/chain_records.hpp"
#include "core/types/json/record_schema.hpp"
#include "core/types/transaction_sink.hpp"

namespace varnholt::records {

// A batch is read into `batch`, except its transactions, which go to `transactions`.
struct BatchTarget {
    Batch* batch;
    TransactionSink* transactions;
};

// Each describes the record it names; the batch's target is a BatchTarget,
// whose transactions are read one at a time and written apart.
[[nodiscard]] const ValueType& batch_type();
[[nodiscard]] const ValueType& transaction_type();
[[nodiscard]] const ValueType& output_type();
[[nodiscard]] const ValueType& predicate_type();
[[nodiscard]] const ValueType& witness_type();
[[nodiscard]] const ValueType& input_reveal_type();
[[nodiscard]] const ValueType& extension_type();

}  // namespace varnholt::records
