#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/types/chain_records.hpp"
#include "main/log/log_sink.hpp"
#include "main/pool_client/http_client.hpp"

namespace varnholt {

// Attempts at a block submission, and the pause after each failed one.
inline constexpr int BLOCK_SUBMIT_ATTEMPTS = 3;
inline constexpr std::chrono::milliseconds BLOCK_SUBMIT_RETRY_PAUSE{200};

// The JSON body of a share or block: batch, client, miner_addr, sig, worker,
// in that order, compact.
[[nodiscard]] std::string submission_body(const Batch& solved_batch, std::string_view address,
                                          std::string_view worker);

// POST /pool/share once; whatever happens is dropped unread and unlogged.
void submit_share(const HttpClient& client, std::string_view base_url, std::string_view address,
                  const Batch& solved_batch, std::string_view worker);

// POST /pool/submit, tried again only after a transport failure, at most
// three times. Logs every failed attempt and the pool's verdict; true when
// the pool accepted the block.
[[nodiscard]] bool submit_block(const HttpClient& client, std::string_view base_url,
                                std::string_view address, const Batch& solved_batch,
                                std::string_view worker, std::uint64_t height, std::uint64_t nonce,
                                LogSink& log);

}  // namespace varnholt
