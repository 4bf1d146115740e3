#pragma once

#include <nlohmann/json.hpp>

#include "core/types/chain_records.hpp"
#include "core/types/result.hpp"

namespace varnholt {

// Decoders of the tagged families and of InputReveal from the generic tree.
[[nodiscard]] Result<Transaction> read_transaction(const nlohmann::json& value);
[[nodiscard]] Result<Output> read_output(const nlohmann::json& value);
[[nodiscard]] Result<Predicate> read_predicate(const nlohmann::json& value);
[[nodiscard]] Result<Witness> read_witness(const nlohmann::json& value);
[[nodiscard]] Result<InputReveal> read_input_reveal(const nlohmann::json& value);

}  // namespace varnholt
