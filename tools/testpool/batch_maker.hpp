#pragma once

#include <cstdint>

#include "core/types/chain_records.hpp"

namespace varnholt::testpool {

// A batch for `height` that holds every transaction kind, every output kind,
// a Script predicate, witnesses, coinbase payouts and a nonzero state root, so
// that the miner's reader and writer meet every record on each job. All hashes
// are derived from the height: the mining input changes with every height.
[[nodiscard]] Batch make_batch(std::uint64_t height, const Hash& block_target);

}  // namespace varnholt::testpool
