#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/types/hash.hpp"
#include "testpool/signature_check.hpp"

namespace varnholt::testpool {

enum class ShareTargetMode { Sent, Omitted, Null };

struct WorkFaults {
    // Answer every work request with this status and `body`, from the start;
    // POST /test/work-status replaces both while the pool runs.
    std::optional<int> status;
    std::string body;
    std::optional<std::string> reply_file_bytes;  // answer with these bytes verbatim
    std::uint64_t delay_ms = 0;
    bool truncate = false;
    std::uint64_t drop_first = 0;
};

struct SubmitFaults {
    std::optional<int> status;  // replaces the reply after verifying and logging
    std::string body;
    std::uint64_t drop_first = 0;
};

struct LongpollFaults {
    std::optional<int> status;  // answer every long-poll at once with this status
};

struct Options {
    std::string host;
    std::uint16_t port = 8090;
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
    std::uint64_t share_delay_ms = 0;
};

// Help exits with 0, every bad option (a host outside 127.0.0.0/8 too) with 2
// after a message on standard error.
struct ExitWith {
    int status = 0;
};

[[nodiscard]] std::variant<Options, ExitWith> parse_options(int argc, char** argv);

}  // namespace varnholt::testpool
