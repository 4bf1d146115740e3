#pragma once

// The reading rules as first written: the whole reply read into the JSON
// library's generic tree, then the records decoded from the tree. Slow and
// large, but plain; kept as the reference that the streaming reader must
// agree with, error for error, on every input (tests and the fuzzer).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/types/chain_records.hpp"
#include "core/types/result.hpp"

namespace varnholt::reference {

struct TreeReply {
    std::uint64_t height = 0;
    std::string target;
    std::optional<std::string> share_target;
    nlohmann::json batch;
};

[[nodiscard]] Result<TreeReply> read_work_response(std::string_view body);
[[nodiscard]] Result<Batch> read_batch(nlohmann::json value);
[[nodiscard]] Result<Transaction> read_transaction(const nlohmann::json& value);
[[nodiscard]] Result<Output> read_output(const nlohmann::json& value);
[[nodiscard]] Result<Predicate> read_predicate(const nlohmann::json& value);
[[nodiscard]] Result<Witness> read_witness(const nlohmann::json& value);
[[nodiscard]] Result<InputReveal> read_input_reveal(const nlohmann::json& value);

[[nodiscard]] std::string describe_tree_value(const nlohmann::json& value);

}  // namespace varnholt::reference
