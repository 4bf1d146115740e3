#include "main/app/thread_priority.hpp"

#include <sched.h>

namespace varnholt {

void lower_this_thread_priority() {
    // Moving to a lower class needs no privilege; the argument is ignored.
    const sched_param unused{};
    (void)::sched_setscheduler(0, SCHED_IDLE, &unused);
}

}  // namespace varnholt
