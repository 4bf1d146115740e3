#pragma once

#include <string>

#include "core/types/chain_records.hpp"

namespace varnholt {

// The batch as it goes back to the pool: compact JSON, every field written
// (defaults too), bytes as arrays of integers, keys in ascending byte order,
// no floats, strings or booleans.
[[nodiscard]] std::string write_batch(const Batch& batch);

// The batch's text cut where the extension and the transactions go:
// up_to_extension + extension + up_to_transactions + the transactions, comma
// separated + after_transactions is write_batch's text. The batch's own
// transactions are not looked at.
struct BatchTextFrame {
    std::string up_to_extension;
    std::string up_to_transactions;
    std::string after_transactions;
};
[[nodiscard]] BatchTextFrame write_batch_frame(const Batch& batch);

// Appends one record's text as write_batch writes it.
void append_extension(std::string& out, const Extension& extension);
void append_transaction(std::string& out, const Transaction& transaction);

}  // namespace varnholt
