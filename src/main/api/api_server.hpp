#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <thread>

#include "core/types/result.hpp"
#include "main/api_address.hpp"
#include "main/status/miner_stats.hpp"

struct MHD_Daemon;

namespace varnholt {

// What the status API's clients may spend, together and each. Whoever can
// reach the port is a stranger: every byte, descriptor and second a client
// can take is capped before it is spent, so that the API never takes what
// mining and the pool need.
struct ApiLimits {
    // Connections served at once (one more for a moment, while a newcomer
    // is given room). With the unit's descriptor limit this leaves the
    // pool's requests their descriptors whatever a crowd of clients does.
    unsigned connections = 32;
    // Connections served at once for one client address, so that one
    // stranger cannot crowd out the scraper and the liveness probe. When an
    // address's share or the whole table is full, a newcomer takes the place
    // of the connection that has waited longest without a whole request head
    // (and is closed only when every other is being answered): a crowd that
    // came first cannot keep a probe from its own address out.
    unsigned connections_per_address = 8;
    // The request line and every header together; a longer head is answered
    // 431 (or the connection closed) without being read further.
    std::size_t request_head_bytes = 8 * 1024;
    // From a connection's acceptance to its answer, however slowly its bytes
    // trickle in; a connection still unanswered then is closed.
    std::chrono::milliseconds request_deadline{2000};
};

// The status API: GET /metrics (Prometheus), /summary (JSON) and /healthz,
// each answered from a snapshot of the miner's stats on a thread of its own,
// so that an answer never waits for the miner. GET and HEAD only: any other
// method, or a request that carries a body, is refused before a byte of the
// body is read. Every connection is closed after its answer. Nothing can be changed
// through it, and nothing secret is in any answer.
class ApiServer {
  public:
    [[nodiscard]] static Result<std::unique_ptr<ApiServer>> start(const ApiAddress& address,
                                                                  const MinerStats& stats,
                                                                  const ApiLimits& limits = {});
    // The address it listens on, with the port it bound.
    [[nodiscard]] const ApiAddress& address() const { return address_; }
    // Closes every connection, answered or not, within a tenth of a second.
    ~ApiServer();
    ApiServer(const ApiServer&) = delete;
    ApiServer& operator=(const ApiServer&) = delete;

  private:
    class Connections;
    ApiServer(ApiAddress address, const MinerStats& stats, const ApiLimits& limits);
    void serve(const std::stop_token& stop);

    struct StopDaemon {
        void operator()(MHD_Daemon* daemon) const;
    };

    ApiAddress address_;
    std::unique_ptr<Connections> connections_;
    std::unique_ptr<MHD_Daemon, StopDaemon> daemon_;
    // Last: it ends, its stop asked for, before the daemon it is inside goes.
    std::jthread server_thread_;
};

}  // namespace varnholt
