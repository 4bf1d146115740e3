#pragma once

#include <curl/curl.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "main/http/curl_handles.hpp"

namespace varnholt::http {

// The channels of one client and its copies, what they share (DNS answers,
// TLS sessions) and their cancellation.
class ConnectionPool {
  public:
    static constexpr std::size_t MAX_IDLE_CHANNELS = 1;

    ConnectionPool() = default;
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;
    ~ConnectionPool();

    // Also makes the first channel, so that a client holds what its first
    // request needs from the start: a client that cannot have it fails when
    // it is made, not at the first block, and that block waits for no setup.
    [[nodiscard]] bool set_up();

    // An idle channel, or a new one; null when libcurl cannot make one.
    [[nodiscard]] std::unique_ptr<Channel> take();
    // Keeps the channel for the next request, unless another already waits:
    // a burst of requests (eight shares at once) leaves no more descriptors
    // behind than one request does, whatever the pool and the proxies in
    // between did to the connections.
    void give_back(std::unique_ptr<Channel> channel);

    [[nodiscard]] CURLSH* share() const { return share_; }

    void cancel() { cancelled_.store(true); }
    [[nodiscard]] const std::atomic<bool>& cancelled() const { return cancelled_; }

  private:
    [[nodiscard]] static std::unique_ptr<Channel> new_channel();
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* pool);
    static void unlock(CURL*, curl_lock_data data, void* pool);

    CURLSH* share_ = nullptr;
    std::atomic<bool> cancelled_{false};
    std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks_;
    std::mutex idle_mutex_;
    std::vector<std::unique_ptr<Channel>> idle_;
};

}  // namespace varnholt::http
