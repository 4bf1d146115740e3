// varnholt-testpool: a local pool on the loopback interface for exercising the
// miner end to end, with fault injection for its error paths.
#include <httplib.h>
#include <sodium.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <variant>

#include "core/types/hex.hpp"
#include "testpool/counters.hpp"
#include "testpool/event_log.hpp"
#include "testpool/height_timer.hpp"
#include "testpool/ledger.hpp"
#include "testpool/options.hpp"
#include "testpool/pool_state.hpp"
#include "testpool/routes.hpp"
#include "testpool/stop_signals.hpp"

namespace {

using namespace varnholt::testpool;

// Every connection holds a worker while it stays open, and a long-poll holds
// one for up to its hold limit (25 s by default); with the library's default
// of a handful of workers, a few miners' long-polls would leave work and
// submissions queued behind them. Idle workers cost little, so there are
// enough for hundreds of connections.
constexpr std::size_t WORKER_THREADS = 256;
// Batches with large witnesses still fit; anything bigger is refused unread.
constexpr std::size_t MAX_BODY_BYTES = 16 * 1024 * 1024;

std::string share_target_text(const Options& options) {
    switch (options.share_mode) {
        case ShareTargetMode::Sent:
            return varnholt::to_hex(options.share_target);
        case ShareTargetMode::Null:
            return "null";
        case ShareTargetMode::Omitted:
            break;
    }
    return "none";
}

// The accept loop only honours stop() once it runs; waiting for it here means
// a signal that arrives right after start-up still ends the server.
bool wait_until_running(const httplib::Server& server, const std::thread& listener) {
    for (int tries = 0; tries < 5000 && listener.joinable(); ++tries) {
        if (server.is_running())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return server.is_running();
}

int run(const Options& options) {
    EventLog log;
    if (sodium_init() < 0) {
        log.error("testpool: libsodium cannot start");
        return 1;
    }
    const sigset_t stop_signals = block_stop_signals();

    Ledger ledger(options.ledger_path);
    if (ledger.failed_to_open()) {
        log.error("testpool: cannot open the ledger '" + options.ledger_path + "'");
        return 1;
    }
    // A chaos pool is restarted now and then during a run; the shares of the
    // jobs before it still find their batches, and what the pools before it
    // took, by the ledger they wrote, it does not take again.
    TakenBefore taken = read_taken(options.ledger_path);
    PoolState state(options.start_height, options.block_target,
                    options.chaos.seed ? KEPT_HEIGHTS - 1 : 0, std::move(taken.blocks));
    Counters counters;
    PoolContext context(options, state, log, counters, ledger, std::move(taken.shares));

    httplib::Server server;
    server.new_task_queue = [] { return new httplib::ThreadPool(WORKER_THREADS); };
    server.set_keep_alive_timeout(1);
    server.set_tcp_nodelay(true);
    server.set_payload_max_length(MAX_BODY_BYTES);
    install_routes(server, context);

    int port = options.port;
    const bool bound = port == 0 ? (port = server.bind_to_any_port(options.host)) > 0
                                 : server.bind_to_port(options.host, port);
    if (!bound) {
        log.error("testpool: cannot listen on " + options.host + ":" +
                  std::to_string(options.port));
        return 1;
    }
    std::thread listener([&server] { server.listen_after_bind(); });
    if (!wait_until_running(server, listener)) {
        log.error("testpool: cannot listen on " + options.host + ":" + std::to_string(port));
        server.stop();
        listener.join();
        return 1;
    }
    log.line("testpool: listening on http://" + options.host + ":" + std::to_string(port) +
             " height=" + std::to_string(state.work_height()) +
             " share_target=" + share_target_text(options) +
             " block_target=" + varnholt::to_hex(options.block_target));

    {
        const HeightTimer timer(state, log, options.advance_secs);
        wait_for_stop_signal(stop_signals);
        // Wakes held long-polls, fault delays and the timer before the server
        // waits for its workers to finish.
        state.stop();
    }
    server.stop();
    listener.join();
    log.line(summary_line(counters));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::variant<Options, ExitWith> parsed = parse_options(argc, argv);
    if (const ExitWith* exit = std::get_if<ExitWith>(&parsed))
        return exit->status;
    return run(std::get<Options>(parsed));
}
