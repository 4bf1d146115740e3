/*
 * Turns SIGINT and SIGTERM from asynchronous interruptions into a value one thread waits for: the
 * set blocked first is the set later handed to sigwait.
 */
#include "testpool/stop_signals.hpp"

#include <pthread.h>

namespace varnholt::testpool {

sigset_t block_stop_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    return signals;
}

int wait_for_stop_signal(const sigset_t& signals) {
    int received = 0;
    while (sigwait(&signals, &received) != 0) {
    }
    return received;
}

}  // namespace varnholt::testpool
