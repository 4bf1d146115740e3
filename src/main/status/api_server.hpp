#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "core/types/result.hpp"
#include "main/api_address.hpp"
#include "main/status/miner_stats.hpp"

namespace httplib {
class Server;
}

namespace varnholt {

// The status API: GET /metrics (Prometheus), /summary (JSON) and /healthz,
// each answered from a snapshot of the miner's stats on a thread of its own,
// so that an answer never waits for the miner. Nothing can be changed
// through it, and nothing secret is in any answer.
class ApiServer {
  public:
    [[nodiscard]] static Result<std::unique_ptr<ApiServer>> start(const ApiAddress& address,
                                                                  const MinerStats& stats);
    // The address it listens on, with the port it bound.
    [[nodiscard]] const ApiAddress& address() const { return address_; }
    // Stops serving; an answer in progress is finished.
    ~ApiServer();
    ApiServer(const ApiServer&) = delete;
    ApiServer& operator=(const ApiServer&) = delete;

  private:
    ApiServer(ApiAddress address, std::unique_ptr<httplib::Server> server);

    ApiAddress address_;
    std::unique_ptr<httplib::Server> server_;
    std::atomic<bool> listen_ended_{false};
    std::thread listener_;
};

}  // namespace varnholt
