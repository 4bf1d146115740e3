#pragma once

#include <ostream>
#include <vector>

#include "core/simd_mining/kernel_choice.hpp"

namespace varnholt {

inline void PrintTo(const HashingKernel* kernel, std::ostream* os) {
    *os << kernel->name;
}

namespace test {

// Every kernel this processor can run, mined with or not, in the table's
// order, for tests that run each in turn.
inline std::vector<const HashingKernel*> supported_kernels() {
    std::vector<const HashingKernel*> kernels;
    for (const HashingKernel& kernel : hashing_kernels()) {
        if (tier_supported(kernel.tier))
            kernels.push_back(&kernel);
    }
    return kernels;
}

// A parameterised test's name: the kernel's.
inline std::string kernel_test_name(const auto& param_info) {
    return std::string(param_info.param->name);
}

// Makes the miner hash with `kernel` while it lives, then restores its own
// choice, also when the test fails.
class ForcedKernel {
  public:
    explicit ForcedKernel(const HashingKernel& kernel) : forced_(force_mining_kernel(kernel)) {}
    ~ForcedKernel() { (void)force_mining_kernel(before_); }
    ForcedKernel(const ForcedKernel&) = delete;
    ForcedKernel& operator=(const ForcedKernel&) = delete;
    [[nodiscard]] bool forced() const { return forced_; }

  private:
    const HashingKernel& before_ = mining_kernel();
    bool forced_ = false;
};

}  // namespace test
}  // namespace varnholt
