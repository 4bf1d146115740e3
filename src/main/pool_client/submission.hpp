#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/types/condensed_batch.hpp"
#include "core/types/hash.hpp"
#include "main/http/http_client.hpp"
#include "main/log/log_sink.hpp"

namespace varnholt {

// Attempts at a block submission, and the pause after each failed one.
inline constexpr int BLOCK_SUBMIT_ATTEMPTS = 3;
inline constexpr std::chrono::milliseconds BLOCK_SUBMIT_RETRY_PAUSE{200};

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

// A block's final outcome. Accepted: the pool answered 2xx. Rejected: it
// refused the block (any status but 2xx and 5xx). Failed: no attempt got a
// verdict. Unconfirmed: a copy sent lost its answer (an attempt without
// one or with a 5xx, or the first copy of an attempt that the HTTP library
// sent again) and a later copy was refused; the pool may have taken the
// block from the first (a refusal as "duplicate" says so), so only the pool
// can tell.
enum class BlockOutcome { Accepted, Rejected, Failed, Unconfirmed };

// POST /pool/submit, at most three times: tried again after an attempt that
// got no verdict (a transport failure or a 5xx answer, which a proxy or a
// restarting pool gives), never after a verdict. Logs every failed attempt,
// the pool's verdict (its body made safe for the log) and an unconfirmed
// outcome. `on_attempt` runs before each attempt.
[[nodiscard]] BlockOutcome submit_block(const HttpClient& client, std::string_view base_url,
                                        const SubmissionTemplate& submission, std::uint64_t nonce,
                                        const Hash& final_hash, std::uint64_t height, LogSink& log,
                                        const std::function<void()>& on_attempt = {});

}  // namespace varnholt
