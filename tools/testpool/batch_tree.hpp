#pragma once

#include <nlohmann/json.hpp>

#include "core/types/chain_records.hpp"

namespace varnholt::testpool {

// The pool's own picture of a batch as the JSON library's tree: every field
// under its key, bytes as arrays of integers, an absent commitment as null,
// each tagged value as an object of its one tag. The library keeps object
// keys sorted, so the tree's compact dump is the canonical text that the pool
// sends and expects back. Written apart from the miner's writer, so that a
// fault in that writer shows as a refused submission.
[[nodiscard]] nlohmann::json batch_tree(const Batch& batch);

// {"final_hash":[…],"nonce":N}: the part of a batch that a submission fills in.
[[nodiscard]] nlohmann::json extension_tree(const Extension& extension);

}  // namespace varnholt::testpool
