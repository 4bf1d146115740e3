#pragma once

#include <nlohmann/json.hpp>

#include "core/types/chain_records.hpp"

namespace varnholt {

// The batch as a generic JSON value: every field written (defaults too),
// bytes as arrays of integers, keys in ascending byte order, no floats,
// strings or booleans. dump() of the result is the compact text sent back.
[[nodiscard]] nlohmann::json write_batch(const Batch& batch);

// The batch's proof-of-work slot as write_batch writes it.
[[nodiscard]] nlohmann::json write_extension(const Extension& extension);

}  // namespace varnholt
