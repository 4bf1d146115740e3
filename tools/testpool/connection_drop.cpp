/*
 * Locates one TCP connection among the process's open descriptors and shuts it down.
 * connection_socket walks /proc/self/fd, matches asks endpoint_of for each descriptor's local and
 * then remote end, and drop_connection acts on the descriptor found. No state is kept between
 * calls, so each call scans anew.
 */
#include "testpool/connection_drop.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <charconv>
#include <filesystem>
#include <optional>
#include <system_error>

namespace varnholt::testpool {
namespace {

struct Endpoint {
    std::string addr;
    int port = -1;
};

// Gives nullopt for a descriptor that is no socket, has no peer when the peer is asked for, or
// belongs to another address family. Files and pipes met during the scan therefore simply fail to
// match.
std::optional<Endpoint> endpoint_of(int fd, bool peer) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    auto* address = reinterpret_cast<sockaddr*>(&storage);
    const int status = peer ? getpeername(fd, address, &length) : getsockname(fd, address, &length);
    if (status != 0)
        return std::nullopt;
    char text[INET6_ADDRSTRLEN] = {};
    if (storage.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&storage);
        if (inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text) == nullptr)
            return std::nullopt;
        return Endpoint{text, ntohs(v4->sin_port)};
    }
    if (storage.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&storage);
        if (inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text) == nullptr)
            return std::nullopt;
        return Endpoint{text, ntohs(v6->sin6_port)};
    }
    return std::nullopt;
}

bool matches(int fd, const ConnectionEnds& ends) {
    const std::optional<Endpoint> local = endpoint_of(fd, false);
    // Addresses are compared as text, so the caller's must be spelled as inet_ntop writes them. A
    // port left at its default of -1 matches nothing, since ntohs yields 0 to 65535.
    if (!local || local->port != ends.local_port || local->addr != ends.local_addr)
        return false;
    const std::optional<Endpoint> remote = endpoint_of(fd, true);
    return remote && remote->port == ends.remote_port && remote->addr == ends.remote_addr;
}

}  // namespace

int connection_socket(const ConnectionEnds& ends) {
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        int fd = -1;
        const auto [last, parsed] = std::from_chars(name.data(), name.data() + name.size(), fd);
        if (parsed != std::errc{} || last != name.data() + name.size())
            continue;
        // A connected TCP socket is unique by its two endpoints, so at most
        // one descriptor can match: the one this request arrived on.
        if (matches(fd, ends))
            return fd;
    }
    return -1;
}

bool drop_connection(const ConnectionEnds& ends) {
    const int fd = connection_socket(ends);
    // The descriptor is shut down but not closed: the HTTP library still holds it, and closing it
    // here would let the number be reused under it.
    return fd >= 0 && ::shutdown(fd, SHUT_RDWR) == 0;
}

}  // namespace varnholt::testpool
