#include "main/app/thread_room.hpp"

#include <latch>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "core/threads/start_thread.hpp"

namespace varnholt {

std::optional<Error> check_thread_room(std::uint64_t count) {
    const auto failure = [count](const Error& cause, std::uint64_t started) {
        return cause.wrapped_in("the system started " + std::to_string(started) + " of them")
            .wrapped_in("cannot run " + std::to_string(count) + " mining threads");
    };
    std::latch all_there(1);
    std::vector<std::jthread> threads;
    try {
        threads.reserve(static_cast<std::size_t>(count));
    } catch (const std::bad_alloc&) {
        return failure(Error("out of memory"), 0);
    }
    std::optional<Error> refused;
    for (std::uint64_t i = 0; i < count && !refused; ++i) {
        Result<std::jthread> thread = start_thread("room", [&all_there] { all_there.wait(); });
        if (thread)
            threads.push_back(std::move(*thread));
        else
            refused = failure(thread.error(), i);
    }
    // Every thread held on until now, so that each counted against the limit
    // at once, as the mining threads will; they end as `threads` goes.
    all_there.count_down();
    return refused;
}

}  // namespace varnholt
