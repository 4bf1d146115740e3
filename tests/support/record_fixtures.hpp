#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "core/types/chain_records.hpp"

namespace varnholt::test {

// Text fixtures: "Z32" stands for an array of 32 zeros, "B32" for 0..31.
std::string expand(std::string text);

// A JSON array of `count` copies of `value`.
std::string byte_array(std::size_t count, int value = 0);

// The smallest valid batch, as text, with `extra` (",\"key\":value" pieces)
// appended inside the object.
std::string minimal_batch_json(const std::string& extra = "");

// The same batch as a generic value, for changing single keys.
nlohmann::json minimal_batch();

// A batch with every transaction, output, predicate and witness kind, both
// commitment forms, coinbase payouts and a nonzero state root.
Batch rich_batch();

}  // namespace varnholt::test
