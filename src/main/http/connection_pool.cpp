#include "main/http/connection_pool.hpp"

namespace varnholt::http {

ConnectionPool::~ConnectionPool() {
    // Idle channels go first: libcurl refuses to clean up a share handle while an easy handle
    // still uses it.
    idle_.clear();
    if (share_ != nullptr)
        curl_share_cleanup(share_);
}

// DNS answers and TLS sessions may be shared between channels (unlike
// connections); libcurl asks us to serialise its access to them.
bool ConnectionPool::set_up() {
    share_ = curl_share_init();
    const bool shared =
        share_ != nullptr && curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &lock) == CURLSHE_OK &&
        curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &unlock) == CURLSHE_OK &&
        curl_share_setopt(share_, CURLSHOPT_USERDATA, this) == CURLSHE_OK &&
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
    if (!shared)
        return false;
    std::unique_ptr<Channel> first = new_channel();
    if (first == nullptr)
        return false;
    give_back(std::move(first));
    return true;
}

std::unique_ptr<Channel> ConnectionPool::new_channel() {
    auto channel = std::make_unique<Channel>();
    if (channel->multi == nullptr || channel->easy == nullptr)
        return nullptr;
    return channel;
}

std::unique_ptr<Channel> ConnectionPool::take() {
    {
        std::lock_guard guard(idle_mutex_);
        if (!idle_.empty()) {
            std::unique_ptr<Channel> channel = std::move(idle_.back());
            idle_.pop_back();
            return channel;
        }
    }
    return new_channel();
}

void ConnectionPool::give_back(std::unique_ptr<Channel> channel) {
    std::lock_guard guard(idle_mutex_);
    if (idle_.size() < MAX_IDLE_CHANNELS)
        idle_.push_back(std::move(channel));
}

void ConnectionPool::lock(CURL*, curl_lock_data data, curl_lock_access, void* pool) {
    // Each kind of data has its own mutex, so DNS answers and TLS sessions do not block each
    // other.
    static_cast<ConnectionPool*>(pool)->share_locks_[static_cast<std::size_t>(data)].lock();
}

void ConnectionPool::unlock(CURL*, curl_lock_data data, void* pool) {
    static_cast<ConnectionPool*>(pool)->share_locks_[static_cast<std::size_t>(data)].unlock();
}

}  // namespace varnholt::http
