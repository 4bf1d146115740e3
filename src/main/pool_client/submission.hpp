#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/types/condensed_batch.hpp"
#include "core/types/hash.hpp"

namespace varnholt {

class SubmissionTemplate;

// One hit's body: the job's template with the hit's extension and a fresh
// signature, as pieces that are sent one after another and never joined (a
// batch can be tens of megabytes, and several bodies may be on their way at
// once). Valid while its template lives.
class SubmissionBody {
  public:
    [[nodiscard]] std::vector<std::string_view> pieces() const;
    // The pieces joined, for tests.
    [[nodiscard]] std::string text() const;

  private:
    friend class SubmissionTemplate;
    const SubmissionTemplate* submission_ = nullptr;
    std::string extension_;
    std::string signature_;
};

// The body of every share and block of one job:
// {"batch":…,"client":"cpu","miner_addr":…,"sig":…,"worker":…}, compact,
// the batch written with its extension set to the hit's nonce and final
// hash. The batch is written once per job, not once per hit: the hits of a
// job differ only in the extension and the signature.
class SubmissionTemplate {
  public:
    SubmissionTemplate(CondensedBatch batch, std::string address_text, std::string_view worker);

    // The body for one hit; the signature is made afresh.
    [[nodiscard]] SubmissionBody body(std::uint64_t nonce, const Hash& final_hash) const;

    // The job's payout address, 64 lowercase hex digits.
    [[nodiscard]] const std::string& address_text() const { return address_text_; }

  private:
    friend class SubmissionBody;
    std::string address_text_;
    std::string up_to_extension_;
    std::string up_to_transactions_;
    ChunkedText transactions_;
    std::string after_transactions_up_to_sig_;
    std::string after_sig_;
};

}  // namespace varnholt
