// The command that runs the built miner with some options. A miner built for
// another architecture (the arm64 cross build) runs under its emulator,
// qemu-user, named by the build.
#pragma once

#include <string>
#include <vector>

// Both come from the build (varnholt_test_runs_miner): a test that forgot
// the emulator would run an arm64 miner directly and fail for that alone.
#if !defined(VARNHOLT_MINER_BINARY) || !defined(VARNHOLT_MINER_EMULATOR)
#error "a test that runs the miner is declared with varnholt_test_runs_miner"
#endif

namespace varnholt::test {

inline const std::string MINER = VARNHOLT_MINER_BINARY;
inline const std::string MINER_EMULATOR = VARNHOLT_MINER_EMULATOR;

inline std::vector<std::string> miner_command(std::vector<std::string> options) {
    options.insert(options.begin(), MINER);
    if (!MINER_EMULATOR.empty())
        options.insert(options.begin(), MINER_EMULATOR);
    return options;
}

}  // namespace varnholt::test
