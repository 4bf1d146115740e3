#pragma once

#include <csignal>

namespace varnholt::testpool {

// SIGINT and SIGTERM blocked in the calling thread and every thread it starts
// afterwards, so that only wait_for_stop_signal ever receives them; SIGPIPE
// ignored, so that writing to a connection the pool dropped is only an error.
// Call before starting any thread.
[[nodiscard]] sigset_t block_stop_signals();

// Blocks until SIGINT or SIGTERM arrives; returns its number.
int wait_for_stop_signal(const sigset_t& signals);

}  // namespace varnholt::testpool
