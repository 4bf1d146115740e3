#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "core/fatal/fatal_error.hpp"
#include "core/simd_mining/cpu_features.hpp"
#include "core/simd_mining/kernel_choice.hpp"
#include "core/simd_mining/random_nonces.hpp"
#include "core/text/safe_text.hpp"
#include "core/threads/start_thread.hpp"
#include "main/api/api_server.hpp"
#include "main/app/developer_fee.hpp"
#include "main/app/hashrate_reporter.hpp"
#include "main/app/job_loop.hpp"
#include "main/app/mining_pause.hpp"
#include "main/app/pool_request_observer.hpp"
#include "main/app/run_config.hpp"
#include "main/app/share_verdict_lines.hpp"
#include "main/app/thread_room.hpp"
#include "main/benchmark/machine_benchmark.hpp"
#include "main/command_line.hpp"
#include "main/console/key_commands.hpp"
#include "main/console/key_reader.hpp"
#include "main/console/key_terminal.hpp"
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

// Queued shares may still reach the pool this long after the stop.
constexpr std::chrono::seconds SHARE_GRACE_AT_STOP{2};

Result<HttpClient> make_client(std::chrono::seconds timeout, const char* failure,
                               std::shared_ptr<AnswerCount> answers, RequestObserver observer) {
    Result<HttpClient> client = HttpClient::make(timeout, std::move(answers), std::move(observer));
    if (!client)
        return client.error().wrapped_in(failure);
    return client;
}

void print_summary(const MinerStats& stats, LogSink& log) {
    log.progress(summary_line(stats.snapshot(std::chrono::steady_clock::now())));
}

// What the miner is; the kernels its self-check dropped are logged first.
MinerIdentity identity_of(const RunConfig& config, LogSink& log) {
    for (const HashingKernel* dropped : kernel_choice().disagreeing)
        log.problem(disagreement_line(*dropped));
    const HashingKernel& kernel = mining_kernel();
    return MinerIdentity{std::string(build_settings::PROGRAM_VERSION),
                         config.worker,
                         config.address_text,
                         std::string(tier_name(kernel.tier)),
                         std::string(kernel.name),
                         kernel.lanes,
                         config.thread_count,
                         processor_brand()};
}

// A request the orderly stop cuts off, since it would only delay the end.
using StopCut = std::stop_callback<std::function<void()>>;

// Everything one run starts, declared in the order it is to end, last
// first: the members go in reverse, so each ends while all declared before
// it is still there, on the orderly stop and on every start-up failure
// alike.
struct Services {
    std::optional<RunConfig> config;
    // Before any thread, and the last thing to go, after every client and
    // every copy of one.
    HttpLibrary http_library;
    // The first thread, and the last to end: it writes what every other
    // thread logs, lines that any of them may give until it ends.
    std::unique_ptr<ProcessLog> log;
    StopRequest stop;
    std::vector<std::unique_ptr<StopCut>> stop_cuts;
    // Every pool client counts its answers here.
    std::shared_ptr<AnswerCount> pool_answers = std::make_shared<AnswerCount>();
    std::optional<PoolClients> clients;
    // Made once the thread count is known.
    SharedCounters shared;
    std::optional<MinerStats> stats;
    std::optional<DeveloperFee> developer_fee;
    // Before the share sender, whose threads show their verdicts in it.
    std::optional<ShareVerdictLines> share_verdicts;
    // Set once start-up is done: a summary asked for earlier has nothing to show.
    std::atomic<const MinerStats*> counted{nullptr};
    std::optional<MiningPause> pause;
    // Set once there is something to pause: a SIGUSR2 before it changes nothing.
    std::atomic<MiningPause*> pausable{nullptr};
    // Standard input's terminal, its mode given back once the keys and the
    // services below have ended.
    std::unique_ptr<KeyTerminal> terminal;
    // Set once the keys read it: a continue before it has nothing to take.
    std::atomic<KeyTerminal*> continuable{nullptr};
    std::optional<KeyCommands> key_commands;
    // Ends after every service below, so that a second signal still ends the
    // process at once while they do; and before the counts it reads go (a
    // summary it is printing is finished).
    std::unique_ptr<SignalWatcher> signals;
    std::unique_ptr<ApiServer> api;
    std::unique_ptr<ShareSender> shares;
    std::jthread hashrate_reporter;
    std::jthread longpoll;
    std::unique_ptr<SystemdNotifier> notifier;
    std::unique_ptr<KeyReader> keys;

    // A run that ends without the orderly stop (start-up failed) asks for it
    // here, since the threads that outlive start-up end on nothing else.
    ~Services() { stop.request(); }

    void cut_at_stop(const HttpClient& client) {
        stop_cuts.push_back(std::make_unique<StopCut>(stop.token(), [client] { client.cancel(); }));
    }
};

// One step of start-up; an Error ends the run with status 1.
using StartStep = std::optional<Error> (*)(const Args& args, Services& services);

std::optional<Error> make_config(const Args& args, Services& services) {
    Result<RunConfig> config =
        make_run_config(args, {build_settings::OFFICIAL_POOL_HOST, build_settings::POOL_PORT},
                        &available_processors);
    if (!config)
        return config.error();
    services.config = std::move(*config);
    services.shared.hash_counts =
        std::make_shared<ThreadHashCounts>(static_cast<std::size_t>(services.config->thread_count));
    return std::nullopt;
}

std::optional<Error> start_log(const Args& args, Services& services) {
    Result<std::unique_ptr<ProcessLog>> log =
        ProcessLog::start({.color = color_wanted(args.no_color, std::getenv("NO_COLOR"))});
    if (!log)
        return log.error();
    services.log = std::move(*log);
    return std::nullopt;
}

// Before any thread that may take a signal starts, so that every such
// thread leaves these signals to the watcher; until it runs they keep their
// default effect.
std::optional<Error> start_signal_watcher(const Args&, Services& services) {
    Result<std::unique_ptr<SignalWatcher>> signals =
        SignalWatcher::start({[&stop = services.stop] { stop.request(); },
                              [&counted = services.counted, &log = *services.log] {
                                  if (const MinerStats* stats = counted.load())
                                      print_summary(*stats, log);
                              },
                              [&pausable = services.pausable] {
                                  if (MiningPause* pause = pausable.load())
                                      pause->toggle("SIGUSR2");
                              },
                              &restore_key_terminal,
                              [&continuable = services.continuable] {
                                  if (KeyTerminal* terminal = continuable.load())
                                      terminal->continued();
                              }});
    if (!signals)
        return signals.error();
    services.signals = std::move(*signals);
    return std::nullopt;
}

std::optional<Error> print_banner(const Args& args, Services& services) {
    const RunConfig& config = *services.config;
    services.log->progress(banner(config));
    if (const std::optional<std::string> line =
            unused_pool_url_line(config, *args.pool_url, build_settings::POOL_PORT))
        services.log->progress(*line);
    if (const std::optional<std::string> line = surplus_threads_line(config))
        services.log->progress(*line);
    // Before any request: a count the system refuses would otherwise end the
    // run in its first job.
    return check_thread_room(config.thread_count);
}

std::optional<Error> make_pool_clients(const Args&, Services& services) {
    if (!services.http_library.ready())
        return Error("cannot initialise the HTTP library").wrapped_in("build HTTP client");
    // First the stats, where every client tells its requests' times.
    services.stats.emplace(identity_of(*services.config, *services.log),
                           services.shared.hash_counts, std::chrono::steady_clock::now(),
                           std::chrono::system_clock::now());
    const std::shared_ptr<PoolRequestTimes>& times = services.stats->pool_requests();
    Result<HttpClient> work = make_client(std::chrono::seconds(15), "build HTTP client",
                                          services.pool_answers, timed_as(PoolRoute::Work, times));
    if (!work)
        return work.error();
    Result<HttpClient> share =
        make_client(std::chrono::seconds(3), "build submit HTTP client", services.pool_answers,
                    timed_as(PoolRoute::Share, times));
    if (!share)
        return share.error();
    Result<HttpClient> block =
        make_client(std::chrono::seconds(20), "build block-submit HTTP client",
                    services.pool_answers, timed_as(PoolRoute::Block, times));
    if (!block)
        return block.error();
    services.clients.emplace(PoolClients{*work, *share, *block});
    return std::nullopt;
}

std::optional<Error> start_api(const Args&, Services& services) {
    if (!services.config->api_listen)
        return std::nullopt;
    Result<std::unique_ptr<ApiServer>> api =
        ApiServer::start(*services.config->api_listen, *services.stats);
    if (!api)
        return api.error();
    services.api = std::move(*api);
    return std::nullopt;
}

// The client of a service the run can do without (the heartbeat, the
// long-poll), cut off at the stop; without one, a line says what is off and
// what the run does instead.
std::optional<HttpClient> service_client(Services& services, std::chrono::seconds timeout,
                                         PoolRoute route, std::string_view service,
                                         std::string_view instead) {
    Result<HttpClient> client = HttpClient::make(timeout, services.pool_answers,
                                                 timed_as(route, services.stats->pool_requests()));
    if (!client) {
        services.log->problem(std::string(service) + ": off, no HTTP client for it (" +
                              safe_text(client.error().full()) + "); " + std::string(instead));
        return std::nullopt;
    }
    services.cut_at_stop(*client);
    return *client;
}

// The reporter's heartbeat client; without one the rate is still printed.
std::optional<HeartbeatTarget> heartbeat_target(Services& services) {
    const std::optional<HttpClient> client =
        service_client(services, std::chrono::seconds(5), PoolRoute::Heartbeat, "heartbeat",
                       "the hashrate is printed, not sent");
    if (!client)
        return std::nullopt;
    return HeartbeatTarget{*client, services.config->pool_base_url, services.config->address_text};
}

std::optional<Error> start_hashrate_reporter(const Args&, Services& services) {
    services.counted.store(&*services.stats);
    // A block submission keeps its client and its attempts.
    services.cut_at_stop(services.clients->work);
    const HashrateReporter reporter{services.config->worker, services.shared.hash_counts,
                                    heartbeat_target(services)};
    Result<std::jthread> reporting = start_thread(
        "heartbeat",
        [reporter, &stats = *services.stats, &log = *services.log, stop = services.stop.token()] {
            run_hashrate_reporter(reporter, stats, log, stop);
        });
    if (!reporting)
        return reporting.error();
    services.hashrate_reporter = std::move(*reporting);
    return std::nullopt;
}

// The long-poll thread; without its client stale work is found by the job's
// own poll alone, and no thread is started.
std::optional<Error> start_longpoll(const Args&, Services& services) {
    const std::optional<HttpClient> client =
        service_client(services, std::chrono::seconds(35), PoolRoute::Longpoll, "longpoll",
                       "stale work is found by polling alone");
    if (!client)
        return std::nullopt;
    Result<std::jthread> longpoll = start_thread(
        "longpoll", [client = *client, base_url = services.config->pool_base_url,
                     pushed_height = services.shared.pushed_height,
                     pool_height = services.shared.pool_height, stop = services.stop.token()] {
            run_longpoll(client, base_url, pushed_height, stop, pool_height);
        });
    if (!longpoll)
        return longpoll.error();
    services.longpoll = std::move(*longpoll);
    return std::nullopt;
}

std::optional<Error> start_share_sender(const Args&, Services& services) {
    services.developer_fee.emplace(build_settings::DEV_ADDRESS, *services.log);
    services.log->progress(
        cpu_line(services.stats->snapshot(std::chrono::steady_clock::now()).identity));
    if (services.api)
        services.log->progress("api: listening on http://" +
                               api_authority(services.api->address()));
    ShareVerdictLines& verdicts = services.share_verdicts.emplace(*services.log);
    if (std::optional<Error> failed = verdicts.start_showing_folded())
        return failed;
    Result<std::unique_ptr<ShareSender>> shares = ShareSender::start(
        services.clients->share, services.config->pool_base_url,
        share_outcomes_counted_in(*services.stats, &verdicts), *services.log,
        SHARE_REQUESTS_IN_FLIGHT, SHARE_QUEUE_CAPACITY, tip_height_of(services.shared));
    if (!shares)
        return shares.error();
    services.shares = std::move(*shares);
    return std::nullopt;
}

// The pause, for SIGUSR2 and the keys; the keys only when standard input
// is a terminal (read while this process has its foreground), else no
// thread reads it.
std::optional<Error> start_keys(const Args&, Services& services) {
    services.pause.emplace(services.shared.pause, *services.stats, *services.log);
    services.pausable.store(&*services.pause);
    services.terminal = KeyTerminal::open(STDIN_FILENO);
    if (!services.terminal)
        return std::nullopt;
    undo_before_fatal_end.store(&restore_key_terminal);
    services.continuable.store(services.terminal.get());
    services.key_commands.emplace(*services.stats, *services.pause, *services.log);
    Result<std::unique_ptr<KeyReader>> keys = KeyReader::start(
        STDIN_FILENO, services.terminal.get(),
        [&commands = *services.key_commands](char key) { commands.handle(key); },
        services.stop.token());
    if (!keys)
        return keys.error();
    services.keys = std::move(*keys);
    return std::nullopt;
}

// Start-up is done: a pool that cannot be reached now is retried, not a
// failure of the service.
std::optional<Error> start_systemd_notifier(const Args&, Services& services) {
    const MinerStats& stats = *services.stats;
    Result<std::unique_ptr<SystemdNotifier>> notifier = SystemdNotifier::start(
        {[&stats] {
             const StatusSnapshot s = stats.snapshot(std::chrono::steady_clock::now());
             return "height=" + std::to_string(s.height) +
                    " hashrate=" + std::to_string(s.hashrate_10s) + " H/s";
         },
         [&stats] { return !stats.stuck_reason(std::chrono::steady_clock::now()); }},
        services.stop.token());
    if (!notifier)
        return notifier.error();
    services.notifier = std::move(*notifier);
    return std::nullopt;
}

constexpr StartStep START_UP[] = {
    make_config,
    start_log,
    start_signal_watcher,
    print_banner,
    make_pool_clients,
    start_api,
    start_hashrate_reporter,
    start_longpoll,
    start_share_sender,
    start_keys,  // once every line of start-up is out
    start_systemd_notifier,
};

std::optional<Error> start_up(const Args& args, Services& services) {
    for (const StartStep step : START_UP) {
        if (std::optional<Error> failed = step(args, services))
            return failed;
    }
    return std::nullopt;
}

// Jobs until the orderly stop, then what the stop still owes: the queued
// shares their grace, and the summary.
void mine_until_stopped(Services& services) {
    JobLoop({*services.config, *services.clients, services.shared, *services.shares,
             *services.developer_fee, *services.stats, services.stop, *services.log},
            production_mining(&services.stop.flag(), services.shared.pause.get()))
        .run_until_stopped();
    services.shares->finish(SHARE_GRACE_AT_STOP);
    services.share_verdicts->flush();
    print_summary(*services.stats, *services.log);
}

// Measures this machine instead of mining: nothing of the run's services
// starts, and no pool is asked anything. The lines are for pasting, so each
// is written at once.
int benchmark(const Args& args, std::uint64_t seconds) {
    for (const HashingKernel* dropped : kernel_choice().disagreeing)
        std::cerr << disagreement_line(*dropped) << "\n" << std::flush;
    const std::optional<std::uint64_t> processors = available_processors();
    const BenchmarkPlan plan{static_cast<double>(seconds),
                             processors.value_or(1),
                             &mining_kernel(),
                             mining_thread_count(args.threads, processors),
                             processor_brand(),
                             build_settings::PROGRAM_VERSION};
    const std::optional<Error> failed =
        run_machine_benchmark(plan, hashing_kernels(), [](const std::string& line) {
            std::cout << line << "\n" << std::flush;
        });
    if (failed)
        std::cerr << startup_error_text(*failed) << std::flush;
    return failed ? 1 : 0;
}

int run(const Args& args) {
    if (args.benchmark_seconds)
        return benchmark(args, *args.benchmark_seconds);
    // Before any thread: the allocator's arenas are bounded, the random
    // generator sets itself up once, and so does the HTTP library, the first
    // of the services.
    bound_allocator_arenas();
    prepare_random_nonces();
    Services services;
    const std::optional<Error> failed = start_up(args, services);
    if (!failed)
        mine_until_stopped(services);
    // A start-up error comes after the lines logged before it.
    if (failed && services.log)
        services.log->finish(LOG_GRACE_AT_STOP);
    if (failed)
        std::cerr << startup_error_text(*failed) << std::flush;
    return failed ? 1 : 0;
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
