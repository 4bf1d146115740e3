// The command that runs the built miner with some options. A miner built for
// another architecture (the arm64 cross build) runs under its emulator,
// qemu-user, named by the build.
#pragma once

#include <string>
#include <vector>

#ifndef VARNHOLT_MINER_EMULATOR
#define VARNHOLT_MINER_EMULATOR ""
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
