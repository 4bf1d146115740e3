#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/types/hash.hpp"
#include "testpool/signature_check.hpp"

namespace varnholt::testpool {

enum class ShareTargetMode { Sent, Omitted, Null };

// The longest fault delay an option or a test control may set: long enough
// for any test, short enough that a chrono deadline cannot overflow.
inline constexpr std::uint64_t MAX_WAIT_MS = 3'600'000;

struct WorkFaults {
    // Answer every work request with this status and `body`, from the start;
    // POST /test/work-status replaces both while the pool runs.
    std::optional<int> status;
    std::string body;
    std::optional<std::string> reply_file_bytes;  // answer with these bytes verbatim
    std::uint64_t delay_ms = 0;                   // the starting value; /test/work-delay changes it
    bool truncate = false;
    // Send a status line, then header lines of white space, never the empty
    // line that ends the headers.
    bool endless_headers = false;
    std::uint64_t drop_first = 0;
};

struct SubmitFaults {
    std::optional<int> status;  // replaces the reply after verifying and logging
    std::string body;
    std::uint64_t drop_first = 0;
    std::uint64_t reject_first = 0;  // answered 400 after verifying, not accepted
    std::uint64_t delay_ms = 0;      // before the answer, after verifying
    std::uint64_t slow_first = 0;    // only the first N answers wait delay_ms (0: every one)
};

struct ShareFaults {
    std::uint64_t delay_ms = 0;
    std::optional<int> status;  // replaces the reply after verifying and logging
    std::string body;
    std::uint64_t reject_every = 0;  // every n-th share answered 400 (0: none)
};

struct LongpollFaults {
    std::optional<int> status;        // answer every long-poll at once with this status
    std::optional<std::string> body;  // text/html in place of the height
};

// Seeded random faults on every route, for long runs against a pool that
// fails in many ways at once.
struct ChaosOptions {
    std::optional<std::uint64_t> seed;  // none: no chaos
    double rate = 0.3;                  // the share of requests that get a fault
};

struct Options {
    std::string host;
    std::uint16_t port = 0;  // 0: any free port
    Hash block_target{};
    Hash share_target{};
    ShareTargetMode share_mode = ShareTargetMode::Sent;
    std::uint64_t start_height = 1;
    std::uint64_t advance_secs = 0;
    std::uint64_t longpoll_hold_secs = 25;
    PublicKey public_key{};
    WorkFaults work;
    SubmitFaults submit;
    LongpollFaults longpoll;
    ShareFaults share;
    ChaosOptions chaos;
    // Where the ledger of every work, share and block answer goes (appended;
    // empty: nowhere).
    std::string ledger_path;
    // Judge a submission's claimed final hash by the target without
    // recomputing its chain: for load measurements, where the pool's own
    // hashing would take the miner's processors.
    bool trust_claimed_hashes = false;
};

// Help exits with 0, every bad option (a host outside 127.0.0.0/8 too) with 2
// after a message on standard error.
struct ExitWith {
    int status = 0;
};

[[nodiscard]] std::variant<Options, ExitWith> parse_options(int argc, char** argv);

}  // namespace varnholt::testpool
