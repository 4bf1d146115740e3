#pragma once

#include <vector>

#include "core/types/chain_records.hpp"

namespace varnholt {

// Where a batch's transactions go as they are read, one at a time, so that a
// reader of a large batch need not hold every record at once.
class TransactionSink {
  public:
    virtual ~TransactionSink() = default;
    // The list begins; when its key is repeated, the later list replaces all
    // that the earlier one gave.
    virtual void restart() = 0;
    // A fresh transaction to read the next one into.
    virtual Transaction& next() = 0;
    // The one given by next() was read whole and without error.
    virtual void keep() = 0;
};

// Keeps every transaction, in order.
class KeepTransactions final : public TransactionSink {
  public:
    explicit KeepTransactions(std::vector<Transaction>& list) : list_(list) {}
    void restart() override { list_.clear(); }
    Transaction& next() override { return list_.emplace_back(); }
    void keep() override {}

  private:
    std::vector<Transaction>& list_;
};

// Reads and checks every transaction but keeps none: for a reader that wants
// only the other fields.
class DropTransactions final : public TransactionSink {
  public:
    void restart() override {}
    Transaction& next() override { return scratch_; }
    void keep() override {}

  private:
    Transaction scratch_;
};

}  // namespace varnholt
