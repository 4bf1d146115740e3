#include "main/lifecycle/free_memory.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <barrier>
#include <cstddef>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "support/build_kind.hpp"

namespace varnholt {
namespace {

constexpr std::size_t MB = 1000 * 1000;

std::size_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0;
    std::size_t resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// What the miner's short-lived threads do to the allocator, exaggerated:
// threads that start together, allocate many small pieces, free them and
// leave one piece that outlives them (a log line, a connection's record)
// above the rest. The pieces freed below it stay resident until they are
// handed back; one arena per such thread would hold them several times.
TEST(FreeMemory, WhatShortLivedThreadsFreedGoesBackToTheSystem) {
    if (test::UNDER_SANITIZER)
        GTEST_SKIP() << "the sanitizer's allocator has arenas and trimming of its own";
    if (test::UNDER_EMULATOR)
        GTEST_SKIP() << "the emulator's resident memory is not the program's";
    bound_allocator_arenas();
    constexpr int threads = 8;
    constexpr std::size_t pieces = 16 * 1024;  // of 1 kB: 16 MB a thread
    const std::size_t before = resident_bytes();
    std::vector<std::unique_ptr<char[]>> survivors(threads);
    for (int round = 0; round < 3; ++round) {
        std::barrier together(threads);
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&, t] {
                together.arrive_and_wait();
                std::vector<std::unique_ptr<char[]>> held;
                held.reserve(pieces);
                for (std::size_t i = 0; i < pieces; ++i) {
                    held.emplace_back(new char[1000]);
                    held.back()[0] = static_cast<char>(i);
                }
                survivors[t].reset(new char[100]);
            });
        }
        for (std::thread& worker : workers)
            worker.join();
    }
    const std::size_t held = resident_bytes() - before;
    release_free_memory();
    const std::size_t left = resident_bytes() - before;
    EXPECT_LT(left, 8 * MB) << "resident beyond the start: " << held / MB
                            << " MB before the free pages went back";
}

}  // namespace
}  // namespace varnholt
