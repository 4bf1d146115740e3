/*
 * Turns parsed arguments into the fixed settings of a run, stopping with an Error at the first
 * failed check, and formats the banner and the failure text. The banner prints the settings that
 * make_run_config settled on, such as the final thread count, rather than the raw arguments.
 */
#include "main/app/run_config.hpp"

#include <algorithm>

#include "core/types/json/white_space.hpp"
#include "main/app/pool_url_host.hpp"
#include "main/log/safe_text.hpp"
#include "main/pool_client/fetch_work.hpp"

namespace varnholt {

Result<RunConfig> make_run_config(
    const Args& args, std::string_view official_host,
    const std::function<std::optional<std::uint64_t>()>& available_processors) {
    if (!args.pool_url) {
        return Error(
            "pool-locked build — run with --pool-url <pool> --address <hex> (see the pool's "
            "connect page)");
    }
    if (!pool_url_allowed(*args.pool_url, official_host))
        return Error("pool not allowed by this build");
    if (!args.address)
        return Error("--pool-url requires --address <hex>");
    Result<Address> address = parse_address(trim_white_space(*args.address));
    if (!address)
        return Error("--address invalid: " + address.error().message());

    RunConfig config;
    // Only the host was compared, so the URL is built afresh: the scheme, port and path the user
    // typed are dropped.
    config.pool_base_url = "http://" + std::string(official_host) + ":8090";
    config.address = *address;
    // Writing the parsed address back as text keeps the white space trimmed above out of the
    // banner.
    config.address_text = address_to_text(*address);
    config.worker = args.worker;
    config.thread_count = args.threads != 0 ? args.threads : available_processors().value_or(1);
    config.poll_interval_secs = std::max<std::uint64_t>(args.poll_secs, 1);
    config.api_listen = args.api_listen;
    return config;
}

std::string banner(const RunConfig& config) {
    return "varnholt-cpu-miner worker=" + safe_text(config.worker) +
           " POOL url=" + config.pool_base_url + " address=" + config.address_text +
           " threads=" + std::to_string(config.thread_count) + " client=" + std::string(CLIENT_TAG);
}

std::string startup_error_text(const Error& error) {
    std::string text = "Error: " + error.message() + "\n";
    const auto& causes = error.causes();
    if (causes.empty())
        return text;
    text += "\nCaused by:\n";
    // One cause is printed without a number; two or more are numbered from 0.
    if (causes.size() == 1)
        return text + "    " + causes.front() + "\n";
    for (std::size_t i = 0; i < causes.size(); ++i)
        text += "    " + std::to_string(i) + ": " + causes[i] + "\n";
    return text;
}

}  // namespace varnholt
