#pragma once

#include "core/types/chain_records.hpp"
#include "core/types/hash.hpp"

namespace varnholt::testpool {

// The 32 bytes every nonce of a batch is hashed with: the batch's chain state
// (its previous state, then each transaction, payout and a nonzero state
// root absorbed in order) and its header fields, hashed as 136 bytes. Worked
// out from the records with the BLAKE3 library's general hasher alone, not
// with the miner's reduction, so that the pool checks it.
[[nodiscard]] Hash reference_mining_input(const Batch& batch);

}  // namespace varnholt::testpool
