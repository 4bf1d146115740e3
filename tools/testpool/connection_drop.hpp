#pragma once

#include <string>

namespace varnholt::testpool {

// The connection a request arrived on, by its two endpoints as the HTTP
// library reports them.
struct ConnectionEnds {
    std::string local_addr;
    int local_port = -1;
    std::string remote_addr;
    int remote_port = -1;
};

// The socket of the connection, found among this process's open descriptors
// by its endpoints (the HTTP library gives handlers none), or -1.
[[nodiscard]] int connection_socket(const ConnectionEnds& ends);

// Shuts the connection down in both directions from inside its handler, so
// that the client sees it close before any byte of a reply. The HTTP library
// gives handlers no socket, so the socket is found among this process's open
// descriptors by its endpoints; the library's later write then fails quietly
// (SIGPIPE must be ignored). False when no open socket matches.
bool drop_connection(const ConnectionEnds& ends);

}  // namespace varnholt::testpool
