#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/types/address.hpp"
#include "core/types/result.hpp"
#include "main/args.hpp"

namespace varnholt {

// What a run needs, fixed at start-up and copied into the threads that use it.
struct RunConfig {
    std::string pool_base_url;
    Address address;
    std::string address_text;
    std::string worker;
    // Never 0: "--threads 0" becomes the processors the process may use here,
    // and nowhere else.
    std::uint64_t thread_count = 1;
    // Whole seconds, at least 1; kept as given so that log lines show the
    // value itself, while sleeps clamp it to what the clock can hold.
    std::uint64_t poll_interval_secs = 1;
    std::optional<ApiAddress> api_listen;  // the status API's address; off when empty

    [[nodiscard]] std::chrono::seconds poll_interval() const {
        constexpr std::uint64_t longest = std::chrono::seconds::max().count() / 1'000'000'000;
        return std::chrono::seconds(
            static_cast<std::chrono::seconds::rep>(std::min(poll_interval_secs, longest)));
    }
};

// The start-up checks in their order: pool-locked build, allowed pool host,
// address present and valid. `available_processors` is asked only when the
// thread count is 0 (1 when it cannot tell).
[[nodiscard]] Result<RunConfig> make_run_config(
    const Args& args, std::string_view official_host,
    const std::function<std::optional<std::uint64_t>()>& available_processors);

// "varnholt-cpu-miner worker=… POOL url=… address=… threads=… client=cpu"
[[nodiscard]] std::string banner(const RunConfig& config);

// A start-up failure as printed to standard error: "Error: " and the message,
// then the causes beneath "Caused by:".
[[nodiscard]] std::string startup_error_text(const Error& error);

}  // namespace varnholt
