#include "main/app/run_config.hpp"

#include <algorithm>

#include "core/text/safe_text.hpp"
#include "core/text/white_space.hpp"
#include "main/app/pool_url_host.hpp"
#include "main/pool_client/fetch_work.hpp"

namespace varnholt {

Result<RunConfig> make_run_config(
    const Args& args, OfficialPool pool,
    const std::function<std::optional<std::uint64_t>()>& available_processors) {
    if (!args.pool_url) {
        return Error(
            "pool-locked build — run with --pool-url <pool> --address <hex> (see the pool's "
            "connect page)");
    }
    const std::string host(pool.host);
    if (!pool_url_allowed(*args.pool_url, pool.host)) {
        return Error("this build mines only with the pool at " + host + ": --pool-url http://" +
                     host)
            .wrapped_in("pool not allowed by this build");
    }
    if (!args.address)
        return Error("--pool-url requires --address <hex>");
    Result<Address> address = parse_address(trim_white_space(*args.address));
    if (!address)
        return Error("--address invalid: " + address.error().message());

    if (args.threads > MAX_MINING_THREADS) {
        return Error("--threads " + std::to_string(args.threads) + " is more than the " +
                     std::to_string(MAX_MINING_THREADS) + " mining threads this miner can run");
    }

    std::uint16_t port = pool.port;
    if (port == 0) {
        const std::optional<std::uint16_t> named = pool_url_port(*args.pool_url);
        if (!named) {
            return Error(
                       "this test build sends every request to the port that --pool-url "
                       "names: --pool-url http://" +
                       host + ":PORT")
                .wrapped_in("--pool-url names no port from 1 to 65535");
        }
        port = *named;
    }

    RunConfig config;
    config.pool_base_url = "http://" + host + ":" + std::to_string(port);
    config.address = *address;
    config.address_text = address_to_text(*address);
    config.worker = args.worker;
    config.processors = available_processors();
    config.thread_count = mining_thread_count(args.threads, config.processors);
    config.poll_interval_secs = std::max<std::uint64_t>(args.poll_secs, 1);
    config.api_listen = args.api_listen;
    return config;
}

std::uint64_t mining_thread_count(std::uint64_t threads_option,
                                  std::optional<std::uint64_t> processors) {
    // A machine with more processors than the limit mines on as many as it may.
    return threads_option != 0 ? threads_option
                               : std::min(processors.value_or(1), MAX_MINING_THREADS);
}

std::string banner(const RunConfig& config) {
    return "varnholt-cpu-miner worker=" + safe_text(config.worker) +
           " POOL url=" + config.pool_base_url + " address=" + config.address_text +
           " threads=" + std::to_string(config.thread_count) + " client=" + std::string(CLIENT_TAG);
}

std::optional<std::string> unused_pool_url_line(const RunConfig& config, std::string_view pool_url,
                                                std::uint16_t pool_port) {
    const std::vector<std::string> unused = pool_url_unused_parts(pool_url, pool_port);
    if (unused.empty())
        return std::nullopt;
    std::string parts = unused.front();
    for (std::size_t i = 1; i < unused.size(); ++i)
        parts += (i + 1 == unused.size() ? " and " : ", ") + unused[i];
    return safe_text("pool: requests go to " + config.pool_base_url + " over plain HTTP; the " +
                     parts + " of --pool-url " + (unused.size() == 1 ? "is" : "are") + " not used");
}

std::optional<std::string> surplus_threads_line(const RunConfig& config) {
    if (!config.processors || config.thread_count <= *config.processors)
        return std::nullopt;
    const std::string processors = std::to_string(*config.processors);
    return "threads: " + std::to_string(config.thread_count) + " mining threads on " + processors +
           " processors: the " + std::to_string(config.thread_count - *config.processors) +
           " beyond " + processors + " take turns with the others and add no speed";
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
