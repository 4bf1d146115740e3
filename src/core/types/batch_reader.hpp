#pragma once

#include <nlohmann/json.hpp>

#include "core/types/chain_records.hpp"
#include "core/types/result.hpp"

namespace varnholt {

// Decodes the batch of a work reply, with every transaction inside it, from
// the generic tree. Errors carry no position: the tree has none.
[[nodiscard]] Result<Batch> read_batch(nlohmann::json value);

}  // namespace varnholt
