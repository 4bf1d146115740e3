#include <signal.h>

#include <atomic>
#include <iostream>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <variant>

#include "core/simd_mining/cpu_features.hpp"
#include "core/simd_mining/mining_tier.hpp"
#include "core/simd_mining/random_nonces.hpp"
#include "core/text/safe_text.hpp"
#include "core/threads/start_thread.hpp"
#include "main/api/api_server.hpp"
#include "main/app/developer_fee.hpp"
#include "main/app/hashrate_reporter.hpp"
#include "main/app/job_loop.hpp"
#include "main/app/run_config.hpp"
#include "main/app/thread_room.hpp"
#include "main/command_line.hpp"
#include "main/http/http_client.hpp"
#include "main/lifecycle/free_memory.hpp"
#include "main/lifecycle/signal_watcher.hpp"
#include "main/lifecycle/stop_request.hpp"
#include "main/lifecycle/systemd_notifier.hpp"
#include "main/log/process_log.hpp"
#include "main/pool_client/share_sender.hpp"
#include "main/pool_client/stale_work.hpp"
#include "main/processor_count.hpp"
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

Result<HttpClient> make_client(std::chrono::seconds timeout, const char* failure,
                               std::shared_ptr<AnswerCount> answers) {
    Result<HttpClient> client = HttpClient::make(timeout, std::move(answers));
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

// Everything one run starts, declared in the order it is to end, last
// first: the members go in reverse, so each ends while all declared before
// it is still there, on the orderly stop and on every start-up failure
// alike.
struct Services {
    // Before any thread, and the last thing to go, after every client and
    // every copy of one.
    HttpLibrary http_library;
    // The first thread, and the last to end: it writes what every other
    // thread logs, lines that any of them may give until it ends.
    std::unique_ptr<ProcessLog> log;
    StopRequest stop;
    // Every pool client counts its answers here.
    std::shared_ptr<AnswerCount> pool_answers = std::make_shared<AnswerCount>();
    std::optional<PoolClients> clients;
    SharedCounters shared{std::make_shared<std::atomic<std::uint64_t>>(0),
                          std::make_shared<std::atomic<std::uint64_t>>(0)};
    std::optional<MinerStats> stats;
    // Set once start-up is done: a summary asked for earlier has nothing to show.
    std::atomic<const MinerStats*> counted{nullptr};
    // Ends after every service below, so that a second signal still ends the
    // process at once while they do; and before the counts it reads go (a
    // summary it is printing is finished).
    std::unique_ptr<SignalWatcher> signals;
    std::unique_ptr<ApiServer> api;
    std::unique_ptr<ShareSender> shares;
    std::jthread hashrate_reporter;
    std::jthread longpoll;
    std::unique_ptr<SystemdNotifier> notifier;

    // A run that ends without the orderly stop (start-up failed) asks for it
    // here, since the threads that outlive start-up end on nothing else.
    ~Services() { stop.request(); }
};

// The reporter's heartbeat client; without one the rate is still printed.
std::optional<HeartbeatTarget> heartbeat_target(const RunConfig& config, StopRequest& stop,
                                                LogSink& log,
                                                std::shared_ptr<AnswerCount> answers) {
    Result<HttpClient> client = HttpClient::make(std::chrono::seconds(5), std::move(answers));
    if (!client) {
        log.problem("heartbeat: off, no HTTP client for it (" + safe_text(client.error().full()) +
                    "); the hashrate is printed, not sent");
        return std::nullopt;
    }
    stop.add_hook([client = *client] { client.cancel(); });
    return HeartbeatTarget{*client, config.pool_base_url, config.address_text};
}

// The long-poll thread; without its client stale work is found by the job's
// own poll alone, and no thread is started.
Result<std::jthread> start_longpoll(const RunConfig& config, Services& services) {
    Result<HttpClient> client = HttpClient::make(std::chrono::seconds(35), services.pool_answers);
    if (!client) {
        services.log->problem("longpoll: off, no HTTP client for it (" +
                              safe_text(client.error().full()) +
                              "); stale work is found by polling alone");
        return std::jthread();
    }
    services.stop.add_hook([client = *client] { client.cancel(); });
    return start_thread([client = *client, base_url = config.pool_base_url,
                         pushed_height = services.shared.pushed_height,
                         pool_height = services.shared.pool_height, &stop = services.stop] {
        run_longpoll(client, base_url, pushed_height, stop, pool_height);
    });
}

int run(const Args& args) {
    Result<RunConfig> config =
        make_run_config(args, build_settings::OFFICIAL_POOL_HOST, &available_processors);
    if (!config)
        return fail_start_up(config.error());
    // Before any thread: the allocator's arenas are bounded, the random
    // generator sets itself up once, and so does the HTTP library, the first
    // of the services.
    bound_allocator_arenas();
    prepare_random_nonces();
    Services services;
    Result<std::unique_ptr<ProcessLog>> started_log = ProcessLog::start();
    if (!started_log)
        return fail_start_up(started_log.error());
    services.log = std::move(*started_log);
    ProcessLog& log = *services.log;
    // A start-up error comes after the lines logged before it.
    const auto fail_after_log = [&log](const Error& error) {
        log.finish(LOG_GRACE_AT_STOP);
        return fail_start_up(error);
    };
    // Before any thread that may take a signal starts, so that every such
    // thread leaves these signals to the watcher; until it runs they keep
    // their default effect.
    StopRequest& stop = services.stop;
    Result<std::unique_ptr<SignalWatcher>> signals =
        SignalWatcher::start({[&stop] { stop.request(); },
                              [&counted = services.counted, &log] {
                                  if (const MinerStats* stats = counted.load())
                                      print_summary(*stats, log);
                              }});
    if (!signals)
        return fail_after_log(signals.error());
    services.signals = std::move(*signals);
    log.progress(banner(*config));
    if (const std::optional<std::string> line = unused_pool_url_line(*config, *args.pool_url))
        log.progress(*line);
    if (const std::optional<std::string> line = surplus_threads_line(*config))
        log.progress(*line);
    // Before any request: a count the system refuses would otherwise end the
    // run in its first job.
    if (const std::optional<Error> refused = check_thread_room(config->thread_count))
        return fail_after_log(*refused);
    if (!services.http_library.ready())
        return fail_after_log(
            Error("cannot initialise the HTTP library").wrapped_in("build HTTP client"));
    Result<HttpClient> work =
        make_client(std::chrono::seconds(15), "build HTTP client", services.pool_answers);
    if (!work)
        return fail_after_log(work.error());
    Result<HttpClient> share =
        make_client(std::chrono::seconds(3), "build submit HTTP client", services.pool_answers);
    if (!share)
        return fail_after_log(share.error());
    Result<HttpClient> block = make_client(std::chrono::seconds(20),
                                           "build block-submit HTTP client", services.pool_answers);
    if (!block)
        return fail_after_log(block.error());
    const PoolClients& clients = services.clients.emplace(PoolClients{*work, *share, *block});
    MinerStats& stats =
        services.stats.emplace(identity_of(*config), services.shared.hash_counter,
                               std::chrono::steady_clock::now(), std::chrono::system_clock::now());
    if (config->api_listen) {
        Result<std::unique_ptr<ApiServer>> started = ApiServer::start(*config->api_listen, stats);
        if (!started)
            return fail_after_log(started.error());
        services.api = std::move(*started);
    }
    services.counted.store(&stats);
    // The stop cuts off the requests that would only delay the end; a block
    // submission keeps its client and its attempts.
    stop.add_hook([&clients] { clients.work.cancel(); });

    const HashrateReporter reporter{config->worker, services.shared.hash_counter,
                                    heartbeat_target(*config, stop, log, services.pool_answers)};
    Result<std::jthread> reporting = start_thread(
        [reporter, &stats, &log, &stop] { run_hashrate_reporter(reporter, stats, log, stop); });
    if (!reporting)
        return fail_after_log(reporting.error());
    services.hashrate_reporter = std::move(*reporting);
    Result<std::jthread> longpoll = start_longpoll(*config, services);
    if (!longpoll)
        return fail_after_log(longpoll.error());
    services.longpoll = std::move(*longpoll);
    DeveloperFee developer_fee(build_settings::DEV_ADDRESS, log);
    log.progress(cpu_line(stats.snapshot(std::chrono::steady_clock::now()).identity));
    if (services.api)
        log.progress("api: listening on http://" + api_authority(services.api->address()));
    Result<std::unique_ptr<ShareSender>> shares = ShareSender::start(
        clients.share, config->pool_base_url, stats.shares(), log, SHARE_REQUESTS_IN_FLIGHT,
        SHARE_QUEUE_CAPACITY, tip_height_of(services.shared));
    if (!shares)
        return fail_after_log(shares.error());
    services.shares = std::move(*shares);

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
        return fail_after_log(notifier.error());
    services.notifier = std::move(*notifier);
    if (services.notifier)
        stop.add_hook([raw = services.notifier.get()] { raw->stopping(); });

    JobLoop({*config, clients, services.shared, *services.shares, developer_fee, stats, stop, log},
            production_mining(&stop.flag()))
        .run_until_stopped();

    services.shares->finish(SHARE_GRACE_AT_STOP);
    print_summary(stats, log);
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
