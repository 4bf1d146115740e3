#pragma once

// One record read from its own JSON text, for tests and tools: the miner
// itself reads records only inside a work reply. Errors of the record are
// the texts a work reply's batch gives; errors of the JSON text end with
// " at line {} column {}".

#include <string_view>

#include "core/types/chain_records.hpp"
#include "core/types/result.hpp"

namespace varnholt {

[[nodiscard]] Result<Batch> read_batch(std::string_view text);
[[nodiscard]] Result<Transaction> read_transaction(std::string_view text);
[[nodiscard]] Result<Output> read_output(std::string_view text);
[[nodiscard]] Result<Predicate> read_predicate(std::string_view text);
[[nodiscard]] Result<Witness> read_witness(std::string_view text);
[[nodiscard]] Result<InputReveal> read_input_reveal(std::string_view text);

}  // namespace varnholt
