#pragma once

// Out-parameter forms of the transaction readers, for the batch reader's lists.

#include "core/types/chain_records.hpp"
#include "core/types/json_readers.hpp"

namespace varnholt::json_read {

[[nodiscard]] MaybeError read_transaction_into(const Json& value, Transaction& out);
[[nodiscard]] MaybeError read_output_into(const Json& value, Output& out);
[[nodiscard]] MaybeError read_predicate_into(const Json& value, Predicate& out);
[[nodiscard]] MaybeError read_witness_into(const Json& value, Witness& out);
[[nodiscard]] MaybeError read_input_reveal_into(const Json& value, InputReveal& out);

}  // namespace varnholt::json_read
