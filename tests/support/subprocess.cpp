#include "support/subprocess.hpp"

#include "process/running_process.hpp"

namespace varnholt::test {

ProcessOutput run_process(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
    process::RunningProcess process(argv);
    ProcessOutput result;
    const std::optional<int> status = process.wait_for_exit(timeout);
    result.timed_out = !status.has_value();
    // A run that outlived its time is killed at once; stop() also waits until
    // both output streams are read to their end.
    const int stopped = process.stop(std::chrono::milliseconds(0));
    result.exit_status = result.timed_out ? -1 : stopped;
    result.out = process.out();
    result.err = process.err();
    return result;
}

}  // namespace varnholt::test
