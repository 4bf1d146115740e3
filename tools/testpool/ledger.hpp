#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "testpool/chaos.hpp"
#include "testpool/taken_submissions.hpp"

namespace varnholt::testpool {

// One answer of the pool as the ledger records it.
struct LedgerEntry {
    std::string kind;  // "work", "share" or "block"
    Fault fault = Fault::None;
    std::optional<int> status;  // none when no status went out
    // Whether the answer reached the miner within its time-out.
    bool delivered = true;
    std::optional<std::uint64_t> height;
    // Shares and blocks only.
    std::optional<std::uint64_t> nonce;
    std::optional<bool> verified;  // chain recomputed, targets, signature
    std::string reason;            // why it did not verify
    std::optional<bool> taken;     // counted as accepted in the pool's own books
};

// The pool's independent record of what it received and answered, one JSON
// object per line, appended and flushed as it goes, so that a pool that is
// killed or restarted leaves every line it wrote, and several pool processes
// of one run can share the file. The miner's own counts are checked against
// it.
class Ledger {
  public:
    // Nothing is recorded without a path.
    explicit Ledger(const std::string& path);
    ~Ledger();
    Ledger(const Ledger&) = delete;
    Ledger& operator=(const Ledger&) = delete;

    [[nodiscard]] bool failed_to_open() const { return failed_; }
    void record(const LedgerEntry& entry);

  private:
    std::mutex mutex_;
    std::FILE* file_ = nullptr;
    bool failed_ = false;
};

// What the pools of a run have taken so far, by the ledger they wrote: a pool
// restarted on it credits no share or block a second time.
struct TakenBefore {
    std::set<SubmissionKey> shares;
    std::set<SubmissionKey> blocks;
};

// Nothing without a path or a file; lines it cannot read are passed over.
[[nodiscard]] TakenBefore read_taken(const std::string& path);

}  // namespace varnholt::testpool
