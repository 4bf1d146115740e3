#pragma once

#include <pthread.h>

#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include "core/types/result.hpp"

namespace varnholt {

// The longest name the kernel keeps for a thread (its comm, 16 bytes with
// the terminating zero).
inline constexpr std::size_t THREAD_NAME_BYTES = 15;

// The one spelling of a thread the system would not start.
[[nodiscard]] inline Error thread_refused(std::string_view cause) {
    return Error(std::string(cause)).wrapped_in("failed to spawn thread");
}

// Every thread of the miner starts here, named, so that top -H, ps -L and a
// debugger tell the threads apart ("mine/3", "shares/0", "tip"); a longer
// name is cut to THREAD_NAME_BYTES. A std::jthread, so that its owner stops
// and joins it by letting it go, on every path out, an exception's too: a
// thread never outlives what it works on. A thread the system refuses is an
// Error for the owner to hand up, never an end of the process decided down
// here.
template <class Function, class... Args>
[[nodiscard]] Result<std::jthread> start_thread(std::string_view name, Function&& function,
                                                Args&&... args) {
    try {
        // The thread names itself before it does anything else, so that
        // whatever it runs (a log line, a test, a debugger's first stop)
        // already sees its name. A name the kernel refuses leaves it its
        // creator's: nothing to stop the run for. The stop token goes on to
        // a function that takes one, as std::jthread itself would hand it.
        return std::jthread(
            [kept = std::string(name.substr(0, THREAD_NAME_BYTES)),
             work = std::forward<Function>(function)](std::stop_token token,
                                                      auto&&... values) mutable {
                (void)pthread_setname_np(pthread_self(), kept.c_str());
                if constexpr (std::is_invocable_v<decltype(work)&, std::stop_token,
                                                  decltype(values)...>)
                    std::invoke(work, std::move(token), std::forward<decltype(values)>(values)...);
                else
                    std::invoke(work, std::forward<decltype(values)>(values)...);
            },
            std::forward<Args>(args)...);
    } catch (const std::system_error& error) {
        return thread_refused(error.what());
    }
}

}  // namespace varnholt
