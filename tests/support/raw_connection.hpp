#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace varnholt::test {

// A TCP connection to a loopback server that behaves as a client of the
// test's choosing does: from a chosen source address, sending what it likes
// as slowly as it likes. Closed when it goes out of scope.
class RawConnection {
  public:
    // Connects from `source` (any address of 127.0.0.0/8) to 127.0.0.1:port;
    // open() tells whether it worked.
    RawConnection(std::uint16_t port, const char* source = "127.0.0.1") {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0)
            return;
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, source, &from.sin_addr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
            ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~RawConnection() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    [[nodiscard]] bool open() const { return fd_ >= 0; }

    // False once the peer no longer takes bytes (closed, reset).
    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // What arrives within `wait`, until the peer closes or the time is up.
    std::string receive(std::chrono::milliseconds wait) {
        std::string received;
        const auto deadline = std::chrono::steady_clock::now() + wait;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return received;
            pollfd readable{fd_, POLLIN, 0};
            if (::poll(&readable, 1, static_cast<int>(left.count())) <= 0)
                return received;
            char buffer[4096];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) {
                closed_by_peer_ = true;
                return received;
            }
            received.append(buffer, static_cast<std::size_t>(n));
        }
    }

    // True once receive() has seen the end of the connection.
    [[nodiscard]] bool closed_by_peer() const { return closed_by_peer_; }

    // Whether the peer has answered or closed by now, without waiting.
    [[nodiscard]] bool has_news() const {
        pollfd readable{fd_, POLLIN, 0};
        return ::poll(&readable, 1, 0) > 0;
    }

  private:
    int fd_ = -1;
    bool closed_by_peer_ = false;
};

// The status line of a raw HTTP answer ("HTTP/1.1 200 OK"), or empty.
inline std::string status_line(const std::string& answer) {
    return answer.substr(0, answer.find("\r\n"));
}

}  // namespace varnholt::test
