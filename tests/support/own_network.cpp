/*
 * Moves the caller into a fresh network namespace and raises the loopback interface there through
 * ioctls on a short-lived socket.
 */
#include "support/own_network.hpp"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace varnholt::test {

bool enter_own_network() {
    if (::unshare(CLONE_NEWNET) != 0)
        return false;
    // A new namespace's loopback is down, and 127.0.0.0/8 with it.
    const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket < 0)
        return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // The flags are read first and written back with IFF_UP added, so the interface's other flags
    // stay as they were.
    bool up = ::ioctl(socket, SIOCGIFFLAGS, &request) == 0;
    if (up) {
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        up = ::ioctl(socket, SIOCSIFFLAGS, &request) == 0;
    }
    ::close(socket);
    return up;
}

}  // namespace varnholt::test
