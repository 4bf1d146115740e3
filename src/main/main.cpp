#include <signal.h>

#include <atomic>
#include <functional>
#include <iostream>
#include <memory>
#include <span>
#include <variant>
#include <vector>

#include "core/simd_mining/cpu_features.hpp"
#include "core/simd_mining/mining_tier.hpp"
#include "core/simd_mining/random_nonces.hpp"
#include "main/app/developer_fee.hpp"
#include "main/app/job_loop.hpp"
#include "main/app/run_config.hpp"
#include "main/app/spawn_thread.hpp"
#include "main/command_line.hpp"
#include "main/lifecycle/signal_watcher.hpp"
#include "main/lifecycle/stop_request.hpp"
#include "main/lifecycle/systemd_notifier.hpp"
#include "main/log/process_log.hpp"
#include "main/pool_client/hashrate_reporter.hpp"
#include "main/http/http_client.hpp"
#include "main/pool_client/share_sender.hpp"
#include "main/pool_client/stale_work.hpp"
#include "main/processor_count.hpp"
#include "main/status/api_server.hpp"
#include "main/status/miner_stats.hpp"
#include "main/status/status_text.hpp"
#include "varnholt/build_settings.hpp"

namespace varnholt {
namespace {

int fail_start_up(const Error& error) {
    std::cerr << startup_error_text(error) << std::flush;
    return 1;
}

// Queued shares may still reach the pool this long after the stop.
constexpr std::chrono::seconds SHARE_GRACE_AT_STOP{2};

Result<HttpClient> make_client(std::chrono::seconds timeout, const char* failure) {
    Result<HttpClient> client = HttpClient::make(timeout);
    if (!client)
        return client.error().wrapped_in(failure);
    return client;
}

void print_summary(const MinerStats& stats, LogSink& log) {
    log.progress(summary_line(stats.snapshot(std::chrono::steady_clock::now())));
}

MinerIdentity identity_of(const RunConfig& config) {
    const MiningTier tier = mining_tier();
    return MinerIdentity{std::string(build_settings::PROGRAM_VERSION),
                         config.worker,
                         config.address_text,
                         std::string(tier_name(tier)),
                         tier_batch_size(tier),
                         config.thread_count,
                         processor_brand()};
}

// The threads that run beside the job loop until the orderly stop, joined
// when they go out of scope.
class BackgroundThreads {
  public:
    template <class Function>
    void start(Function&& function) {
        threads_.push_back(spawn_thread(std::forward<Function>(function)));
    }
    void join_all() {
        for (std::thread& thread : threads_) {
            if (thread.joinable())
                thread.join();
        }
    }
    ~BackgroundThreads() { join_all(); }

  private:
    std::vector<std::thread> threads_;
};

int run(const Args& args) {
    Result<RunConfig> config =
        make_run_config(args, build_settings::OFFICIAL_POOL_HOST, &available_processors);
    if (!config)
        return fail_start_up(config.error());
    // Before any thread: the HTTP library and the random generator set
    // themselves up once. The library is also the last thing to go, after
    // every client and every copy of one.
    prepare_random_nonces();
    HttpLibrary http_library;
    // The first thread, and the last to end: it writes what every other
    // thread logs, lines that any of them may give until it ends.
    Result<std::unique_ptr<ProcessLog>> started_log = ProcessLog::start();
    if (!started_log)
        return fail_start_up(started_log.error());
    ProcessLog& log = **started_log;
    // A start-up error comes after the lines logged before it.
    const auto fail_after_log = [&log](const Error& error) {
        log.finish(LOG_GRACE_AT_STOP);
        return fail_start_up(error);
    };
    // Before any thread that may take a signal starts, so that every such
    // thread leaves these signals to the watcher; until it runs they keep
    // their default effect.
    StopRequest stop;
    // Set once the counts exist, and cleared before they go.
    std::atomic<const MinerStats*> counted{nullptr};
    Result<std::unique_ptr<SignalWatcher>> signals =
        SignalWatcher::start({[&stop] { stop.request(); },
                              [&counted, &log] {
                                  if (const MinerStats* stats = counted.load())
                                      print_summary(*stats, log);
                              }});
    if (!signals)
        return fail_after_log(signals.error());
    log.progress(banner(*config));
    if (!http_library.ready())
        return fail_after_log(
            Error("cannot initialise the HTTP library").wrapped_in("build HTTP client"));
    Result<HttpClient> work = make_client(std::chrono::seconds(15), "build HTTP client");
    if (!work)
        return fail_after_log(work.error());
    Result<HttpClient> share = make_client(std::chrono::seconds(3), "build submit HTTP client");
    if (!share)
        return fail_after_log(share.error());
    Result<HttpClient> block =
        make_client(std::chrono::seconds(20), "build block-submit HTTP client");
    if (!block)
        return fail_after_log(block.error());
    const PoolClients clients{*work, *share, *block};
    const SharedCounters shared{std::make_shared<std::atomic<std::uint64_t>>(0),
                                std::make_shared<std::atomic<std::uint64_t>>(0)};
    MinerStats stats(identity_of(*config), shared.hash_counter, std::chrono::steady_clock::now(),
                     std::chrono::system_clock::now());
    std::unique_ptr<ApiServer> api;
    if (config->api_listen) {
        Result<std::unique_ptr<ApiServer>> started = ApiServer::start(*config->api_listen, stats);
        if (!started)
            return fail_after_log(started.error());
        api = std::move(*started);
    }
    counted.store(&stats);
    // The stop cuts off the requests that would only delay the end; a block
    // submission keeps its client and its attempts.
    stop.add_hook([&clients] { clients.work.cancel(); });

    BackgroundThreads background;
    // Without a heartbeat client the rate is still printed; without a
    // long-poll client stale work is found by polling alone.
    HashrateReporter reporter{config->worker, shared.hash_counter, std::nullopt};
    if (Result<HttpClient> heartbeat = HttpClient::make(std::chrono::seconds(5))) {
        stop.add_hook([client = *heartbeat] { client.cancel(); });
        reporter.heartbeat =
            HeartbeatTarget{*heartbeat, config->pool_base_url, config->address_text};
    }
    background.start(
        [reporter, &stats, &log, &stop] { run_hashrate_reporter(reporter, stats, log, stop); });
    if (Result<HttpClient> longpoll = HttpClient::make(std::chrono::seconds(35))) {
        stop.add_hook([client = *longpoll] { client.cancel(); });
        background.start([client = *longpoll, base_url = config->pool_base_url,
                          pushed_height = shared.pushed_height,
                          &stop] { run_longpoll(client, base_url, pushed_height, stop); });
    }
    DeveloperFee developer_fee(build_settings::DEV_ADDRESS, log);
    log.progress(cpu_line(stats.snapshot(std::chrono::steady_clock::now()).identity));
    if (api)
        log.progress("api: listening on http://" + api_authority(api->address()));
    Result<std::unique_ptr<ShareSender>> shares =
        ShareSender::start(clients.share, config->pool_base_url, stats.shares(), log);
    if (!shares)
        fail_to_spawn(shares.error().full());

    // Start-up is done: a pool that cannot be reached now is retried, not a
    // failure of the service.
    Result<std::unique_ptr<SystemdNotifier>> notifier = SystemdNotifier::start(
        {[&stats] {
             const StatusSnapshot s = stats.snapshot(std::chrono::steady_clock::now());
             return "height=" + std::to_string(s.height) +
                    " hashrate=" + std::to_string(s.hashrate_10s) + " H/s";
         },
         [&stats] { return !stats.stuck_reason(std::chrono::steady_clock::now()); }},
        stop);
    if (!notifier)
        fail_to_spawn(notifier.error().full());
    if (*notifier)
        stop.add_hook([raw = notifier->get()] { raw->stopping(); });

    JobLoop({*config, clients, shared, **shares, developer_fee, stats, stop, log},
            production_mining(&stop.flag()))
        .run_until_stopped();

    (*shares)->finish(SHARE_GRACE_AT_STOP);
    print_summary(stats, log);
    // Everything else ends first, so that a second signal still ends the
    // process at once while it does; then the watcher, before the counts it
    // reads go (a summary it is printing is finished).
    notifier->reset();
    background.join_all();
    api.reset();
    counted.store(nullptr);
    signals->reset();
    return 0;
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
