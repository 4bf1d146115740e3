#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/text/text_source.hpp"
#include "core/types/chain_records.hpp"
#include "core/types/error.hpp"
#include "core/types/hash.hpp"
#include "core/types/json/source_reader.hpp"
#include "core/types/result.hpp"
#include "core/types/transaction_sink.hpp"

namespace varnholt {

// The work reply. The batch is read as it streams past; why it cannot be
// used is kept apart, because a fault of the reply itself (or of its
// targets) is reported before a fault inside the batch.
struct WorkResponse {
    std::uint64_t height = 0;
    std::string target;
    std::optional<std::string> share_target;
    Batch batch;  // its transactions went to the reader's sink
    std::optional<Error> batch_error;
};

// Reads the reply as it arrives, block by block, handing the batch's
// transactions to `transactions` one at a time. Errors of the reply end with
// " at line {} column {}"; errors of the batch carry no position.
[[nodiscard]] Result<WorkResponse> read_work_response(TextSource& body,
                                                      TransactionSink& transactions);

// The same for a reply in memory, every transaction kept in batch.transactions.
[[nodiscard]] Result<WorkResponse> read_work_response(std::string_view body);

// Hex text of a 32-byte target; `field` ("target" or "share_target") names it in errors.
[[nodiscard]] Result<Hash> decode_target(std::string_view text, std::string_view field);

}  // namespace varnholt
