#pragma once

#include <cstddef>
#include <string_view>

#include "core/types/chain_records.hpp"
#include "core/types/hash.hpp"
#include "core/types/result.hpp"

namespace varnholt {

// Nesting deeper than this is refused: a reply is data from the network, and
// a million '[' must be an error, not a stack overflow anywhere later.
inline constexpr std::size_t MAX_JSON_DEPTH = 128;

// Reads the reply body straight into a WorkResponse, keeping the batch as a
// generic value. Errors end with " at line {} column {}".
[[nodiscard]] Result<WorkResponse> read_work_response(std::string_view body);

// Hex text of a 32-byte target; `field` ("target" or "share_target") names it in errors.
[[nodiscard]] Result<Hash> decode_target(std::string_view text, std::string_view field);

}  // namespace varnholt
