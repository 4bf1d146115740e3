#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace varnholt::test {

struct ProcessOutput {
    int exit_status = -1;  // -1 when killed by a signal or on timeout
    bool timed_out = false;
    std::string out;
    std::string err;
};

// Runs a program to completion with standard input closed, capturing both
// output streams. A run that outlives `timeout` is killed, never left behind.
ProcessOutput run_process(const std::vector<std::string>& argv,
                          std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace varnholt::test
