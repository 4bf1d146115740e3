#include "main/app/thread_priority.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace varnholt {

void lower_this_thread_priority() {
    // On Linux a nice value belongs to the thread named by its id.
    const auto thread = static_cast<id_t>(::gettid());
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, thread);
    if (now == -1 && errno != 0)
        return;
    (void)::setpriority(PRIO_PROCESS, thread, std::min(19, now + MINING_NICE_OFFSET));
}

}  // namespace varnholt
