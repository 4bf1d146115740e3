#pragma once

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "core/types/error.hpp"

namespace varnholt {

// The miner's one way to end on its own once it mines: a job that cannot
// start the threads it needs would run blind or not mine at all, a mining
// thread without a secure generator must draw no nonce, and a caller that
// breaks a kernel's contract has a bug. Written straight to standard error,
// past the log's queue, since nothing after this line runs.
//
// What the program must undo even on this path, when it set one: a hook,
// so that this layer knows nothing of what it undoes.
inline std::atomic<void (*)()> undo_before_fatal_end{nullptr};

[[noreturn]] inline void fail_fatally(const Error& error) {
    if (void (*const undo)() = undo_before_fatal_end.load())
        undo();
    std::fprintf(stderr, "%s\n", error.full().c_str());
    std::abort();
}

}  // namespace varnholt
