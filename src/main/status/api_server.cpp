#include "main/status/api_server.hpp"

#include <httplib.h>

#include <chrono>

#include "main/status/status_text.hpp"

namespace varnholt {
namespace {

// Scrapes come one at a time from a few collectors. Every connection is
// closed after its answer and a client gets a second to send its request,
// so that an idle or a slow client holds a worker for a second at most.
constexpr std::size_t ANSWER_THREADS = 4;

StatusSnapshot snapshot_now(const MinerStats& stats) {
    return stats.snapshot(std::chrono::steady_clock::now());
}

void install_routes(httplib::Server& server, const MinerStats& stats) {
    server.Get("/metrics", [&stats](const httplib::Request&, httplib::Response& response) {
        response.set_content(metrics_text(snapshot_now(stats)), std::string(METRICS_CONTENT_TYPE));
    });
    server.Get("/summary", [&stats](const httplib::Request&, httplib::Response& response) {
        response.set_content(summary_json(snapshot_now(stats)), "application/json");
    });
    server.Get("/healthz", [&stats](const httplib::Request&, httplib::Response& response) {
        const std::optional<std::string> stuck =
            stats.stuck_reason(std::chrono::steady_clock::now());
        response.status = stuck ? 503 : 200;
        response.set_content(stuck ? *stuck + "\n" : "ok\n", "text/plain; charset=utf-8");
    });
}

}  // namespace

ApiServer::ApiServer(ApiAddress address, std::unique_ptr<httplib::Server> server)
    : address_(std::move(address)), server_(std::move(server)) {}

Result<std::unique_ptr<ApiServer>> ApiServer::start(const ApiAddress& address,
                                                    const MinerStats& stats) {
    auto server = std::make_unique<httplib::Server>();
    server->new_task_queue = [] { return new httplib::ThreadPool(ANSWER_THREADS); };
    server->set_keep_alive_max_count(1);
    server->set_keep_alive_timeout(1);
    server->set_read_timeout(1, 0);
    server->set_tcp_nodelay(true);
    install_routes(*server, stats);
    ApiAddress bound = address;
    bool listening = false;
    if (address.port == 0) {
        const int port = server->bind_to_any_port(address.host);
        listening = port > 0;
        bound.port = static_cast<std::uint16_t>(listening ? port : 0);
    } else {
        listening = server->bind_to_port(address.host, address.port);
    }
    if (!listening)
        return Error("cannot listen on " + api_authority(address) + " for the status API");
    std::unique_ptr<ApiServer> api(new ApiServer(bound, std::move(server)));
    try {
        api->listener_ = std::thread([raw = api.get()] {
            raw->server_->listen_after_bind();
            raw->listen_ended_.store(true);
        });
    } catch (const std::exception& error) {
        return Error(error.what()).wrapped_in("failed to spawn thread");
    }
    // The accept loop honours stop() only once it runs; one that ended at
    // once is a failure to listen.
    while (!api->server_->is_running() && !api->listen_ended_.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (api->listen_ended_.load())
        return Error("cannot listen on " + api_authority(address) + " for the status API");
    return api;
}

ApiServer::~ApiServer() {
    server_->stop();
    if (listener_.joinable())
        listener_.join();
}

}  // namespace varnholt
