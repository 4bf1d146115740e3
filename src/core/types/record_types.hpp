#pragma once

// What the chain's records look like in JSON, for the record decoder.

#include "core/types/chain_records.hpp"
#include "core/types/record_decoder.hpp"
#include "core/types/transaction_sink.hpp"

namespace varnholt::decoding {

// A batch is read into `batch`, except its transactions, which go to `transactions`.
struct BatchTarget {
    Batch* batch;
    TransactionSink* transactions;
};

// Each describes the record it names; the batch's target is a BatchTarget.
[[nodiscard]] const ValueType& batch_type();
[[nodiscard]] const ValueType& transaction_type();
[[nodiscard]] const ValueType& output_type();
[[nodiscard]] const ValueType& predicate_type();
[[nodiscard]] const ValueType& witness_type();
[[nodiscard]] const ValueType& input_reveal_type();

}  // namespace varnholt::decoding
