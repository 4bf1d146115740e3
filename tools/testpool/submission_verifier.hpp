#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/types/hash.hpp"
#include "core/types/result.hpp"
#include "testpool/pool_state.hpp"
#include "testpool/signature_check.hpp"

namespace varnholt::testpool {

struct VerifiedSubmission {
    std::uint64_t height = 0;
    std::uint64_t nonce = 0;
    std::string address;  // miner_addr, 64 hex digits
    std::string worker;
};

struct SubmissionRules {
    const Hash& target;
    std::string_view target_name;  // "share" or "block", for the reason text
    const PublicKey& public_key;
    // False: the claimed final hash is judged by the target alone.
    bool recompute_chain = true;
};

// Checks a share or block body on its own terms, with none of the miner's
// code: canonical JSON with exactly the members batch, client, miner_addr,
// sig, worker; client "cpu"; a batch that is one of `recent` apart from its
// extension; a valid signature over miner_addr; the whole body byte for byte
// what the pool's own writer makes of these values; a final hash that is the
// recomputed chain for the nonce and meets the target. Cheap checks run
// first: the chain costs tens of ms.
[[nodiscard]] Result<VerifiedSubmission> verify_submission(
    std::string_view body, const std::vector<std::shared_ptr<const SentBatch>>& recent,
    const SubmissionRules& rules);

}  // namespace varnholt::testpool
