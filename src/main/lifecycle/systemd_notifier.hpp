#pragma once

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>

#include "core/types/result.hpp"

namespace varnholt {

// systemd's notify protocol: READY=1 when start-up is done, STATUS= every
// 10 s, WATCHDOG=1 every half of WATCHDOG_USEC while the miner is healthy,
// STOPPING=1 when the orderly stop begins. Outside a unit of Type=notify
// (no NOTIFY_SOCKET) nothing is sent and no thread runs.
class SystemdNotifier {
  public:
    struct Sources {
        std::function<std::string()> status;  // the text after STATUS=
        std::function<bool()> healthy;
    };

    // Sends READY=1; when a service manager listens, starts the thread that
    // sends the rest until `stop` is asked for, and STOPPING=1 then. Empty
    // when none listens.
    [[nodiscard]] static Result<std::unique_ptr<SystemdNotifier>> start(Sources sources,
                                                                        std::stop_token stop);

    ~SystemdNotifier() = default;
    SystemdNotifier(const SystemdNotifier&) = delete;
    SystemdNotifier& operator=(const SystemdNotifier&) = delete;

  private:
    struct Stopping {
        void operator()() const;
    };

    SystemdNotifier(Sources sources, std::stop_token stop);
    void run();

    Sources sources_;
    std::stop_token stop_;
    std::stop_callback<Stopping> send_stopping_;
    std::jthread thread_;  // ends with the stop, joined as it goes
};

}  // namespace varnholt
