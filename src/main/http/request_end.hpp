#pragma once

#include <chrono>
#include <functional>

namespace varnholt {

// How one request that went to the network ended, for whoever watches a
// client's requests.
struct RequestEnd {
    // From the request's start to its end, the body's reading included.
    std::chrono::steady_clock::duration took{};
    long status = 0;  // 0 when none arrived
    // The status arrived, and all of the body that was asked for.
    bool whole = false;
};

// Told of each request of a client on the thread that sent it, once it has
// ended; never of one that its caller gave up (cancelled, abandoned), whose
// end tells nothing of the server. Must not wait.
using RequestObserver = std::function<void(const RequestEnd&)>;

}  // namespace varnholt
