#include <signal.h>

#include <atomic>
#include <iostream>
#include <memory>
#include <span>
#include <variant>

#include "core/simd_mining/random_nonces.hpp"
#include "main/app/developer_fee.hpp"
#include "main/app/job_loop.hpp"
#include "main/app/run_config.hpp"
#include "main/app/spawn_thread.hpp"
#include "main/command_line.hpp"
#include "main/log/log_sink.hpp"
#include "main/pool_client/hashrate_reporter.hpp"
#include "main/pool_client/http_client.hpp"
#include "main/pool_client/share_sender.hpp"
#include "main/pool_client/stale_work.hpp"
#include "main/processor_count.hpp"
#include "varnholt/build_settings.hpp"

namespace varnholt {
namespace {

int fail_start_up(const Error& error) {
    std::cerr << startup_error_text(error) << std::flush;
    return 1;
}

Result<HttpClient> make_client(std::chrono::seconds timeout, const char* failure) {
    Result<HttpClient> client = HttpClient::make(timeout);
    if (!client)
        return client.error().wrapped_in(failure);
    return client;
}

int run(const Args& args) {
    Result<RunConfig> config =
        make_run_config(args, build_settings::OFFICIAL_POOL_HOST, &available_processors);
    if (!config)
        return fail_start_up(config.error());
    ProcessLog log;
    log.progress(banner(*config));

    // Before any thread: the HTTP library and the random generator set
    // themselves up once.
    prepare_random_nonces();
    HttpLibrary http_library;
    if (!http_library.ready())
        return fail_start_up(
            Error("cannot initialise the HTTP library").wrapped_in("build HTTP client"));
    Result<HttpClient> work = make_client(std::chrono::seconds(15), "build HTTP client");
    if (!work)
        return fail_start_up(work.error());
    Result<HttpClient> share = make_client(std::chrono::seconds(3), "build submit HTTP client");
    if (!share)
        return fail_start_up(share.error());
    Result<HttpClient> block =
        make_client(std::chrono::seconds(20), "build block-submit HTTP client");
    if (!block)
        return fail_start_up(block.error());
    const PoolClients clients{*work, *share, *block};
    const SharedCounters shared{std::make_shared<std::atomic<std::uint64_t>>(0),
                                std::make_shared<std::atomic<std::uint64_t>>(0)};

    // Without a heartbeat client the rate is still printed; without a
    // long-poll client stale work is found by polling alone.
    HashrateReporter reporter{config->worker, shared.hash_counter, std::nullopt};
    if (Result<HttpClient> heartbeat = HttpClient::make(std::chrono::seconds(5)))
        reporter.heartbeat =
            HeartbeatTarget{*heartbeat, config->pool_base_url, config->address_text};
    spawn_thread([reporter, &log] { run_hashrate_reporter(reporter, log); }).detach();
    if (Result<HttpClient> longpoll = HttpClient::make(std::chrono::seconds(35))) {
        spawn_thread([client = *longpoll, base_url = config->pool_base_url,
                      pushed_height = shared.pushed_height] {
            run_longpoll(client, base_url, pushed_height);
        }).detach();
    }
    DeveloperFee developer_fee(build_settings::DEV_ADDRESS, log);
    Result<std::unique_ptr<ShareSender>> shares =
        ShareSender::start(clients.share, config->pool_base_url, std::make_shared<ShareCounts>());
    if (!shares)
        fail_to_spawn(shares.error().full());
    JobLoop(*config, clients, shared, **shares, developer_fee, log).run_forever();
}

}  // namespace
}  // namespace varnholt

int main(int argc, char** argv) {
    using namespace varnholt;
    // A write to a closed socket or pipe (the pool hung up, the log reader
    // went away) must not end an unattended miner.
    ::signal(SIGPIPE, SIG_IGN);
    auto parsed = parse_command_line(
        std::span<const char* const>(argv, static_cast<std::size_t>(argc)), std::cout, std::cerr);
    if (const auto* exit_request = std::get_if<ExitRequest>(&parsed))
        return exit_request->status;
    return run(std::get<Args>(parsed));
}
