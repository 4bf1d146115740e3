#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

#include "core/types/hash.hpp"
#include "core/types/hit_outcome.hpp"
#include "main/http/http_client.hpp"
#include "main/log/log_sink.hpp"
#include "main/pool_client/retry_pause.hpp"
#include "main/pool_client/submission.hpp"

namespace varnholt {

// A block is given up this long after its first attempt, whatever else: no
// pool outage that a block outlives is that long.
inline constexpr std::chrono::minutes BLOCK_TRIES_LONGEST{10};
// Failed attempts shown with a line each; later ones are summed up in a
// line at most this often.
inline constexpr int BLOCK_ATTEMPTS_SHOWN = 3;
inline constexpr std::chrono::seconds BLOCK_ATTEMPTS_SUMMED_EVERY{60};

// When a block is worth another attempt.
struct BlockTries {
    // False once a work reply or a long-poll has shown a height above the
    // block's: another block took the height, and this one cannot win.
    std::function<bool()> height_open = [] { return true; };
    // Set when the miner's stop leaves the block (the stop also cancels a
    // request in flight): its tries end at once.
    const std::atomic<bool>* leave = nullptr;
    // Runs before each attempt.
    std::function<void()> on_attempt;
    // How long after the first attempt the block is given up.
    std::chrono::steady_clock::duration longest = BLOCK_TRIES_LONGEST;
};

// POST /pool/submit until the pool gives a verdict: an attempt without one (a
// transport failure, or a 5xx, which a proxy or a restarting pool gives) is
// made again after a RetryPause, as long as the block's height is open, the
// tries are younger than `tries.longest` and the stop has not left it. Logs
// the first failed attempts one by one and later ones summed up, the pool's
// verdict (its body made safe for the log), an unconfirmed outcome, and a
// block given up or left. The outcome is never HeldBack: holding a block back
// is its sender's choice, made before any attempt.
[[nodiscard]] BlockOutcome submit_block(const HttpClient& client, std::string_view base_url,
                                        const SubmissionTemplate& submission, std::uint64_t nonce,
                                        const Hash& final_hash, std::uint64_t height, LogSink& log,
                                        const BlockTries& tries = {});

}  // namespace varnholt
