#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "core/types/hash.hpp"

namespace varnholt::testpool {

// A batch as it went out, kept to recognise it when it comes back.
struct SentBatch {
    std::uint64_t height = 0;
    nlohmann::json tree;  // batch_tree of the batch, its extension empty
    std::string text;     // the tree's compact dump, as work replies carry it
    Hash mining_input{};  // reference_mining_input of the batch
};

// The batch of `height` (make_batch), ready to send.
[[nodiscard]] std::shared_ptr<const SentBatch> send_batch(std::uint64_t height,
                                                          const Hash& block_target);

}  // namespace varnholt::testpool
