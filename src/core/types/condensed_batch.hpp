#pragma once

#include <vector>

#include "core/types/chain_records.hpp"
#include "core/types/chunked_text.hpp"
#include "core/types/hash.hpp"
#include "core/types/mining_input.hpp"
#include "core/types/transaction_sink.hpp"

namespace varnholt {

// A batch as a job keeps it: every field but the transactions as records,
// and of the transactions only what mining needs: their ids, which the chain
// state absorbs, and their text as write_batch writes it, which every
// submission carries. A large batch then costs about its text once.
struct CondensedBatch {
    Batch fields;  // its transactions stay empty
    std::vector<Hash> transaction_ids;
    ChunkedText transactions_text;  // the transactions, comma separated
};

// Condenses each transaction as it is read; only one record is held at a time.
class CondenseTransactions final : public TransactionSink {
  public:
    explicit CondenseTransactions(CondensedBatch& batch) : batch_(batch) {}
    void restart() override;
    Transaction& next() override { return scratch_; }
    void keep() override;

  private:
    CondensedBatch& batch_;
    Transaction scratch_;
    std::string scratch_text_;
};

// The same from records already read, for tests and tools.
[[nodiscard]] CondensedBatch condense(const Batch& batch);

[[nodiscard]] BatchHeader batch_header(const CondensedBatch& batch);

}  // namespace varnholt
