#include "core/simd_mining/cpu_features.hpp"

#include <cpuid.h>

#include <cstdint>

namespace varnholt {
namespace {

constexpr unsigned ECX_XSAVE = 1u << 26;
constexpr unsigned ECX_OSXSAVE = 1u << 27;
constexpr unsigned EBX_AVX2 = 1u << 5;
constexpr std::uint64_t XCR0_SSE_STATE = 1u << 1;
constexpr std::uint64_t XCR0_AVX_STATE = 1u << 2;

// XGETBV without asking the compiler for -mxsave: this file is built for the
// baseline and must run on every x86-64 processor.
std::uint64_t read_xcr0() {
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (std::uint64_t{high} << 32) | low;
}

bool detect_eight_lane() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    const unsigned max_leaf = __get_cpuid_max(0, nullptr);
    if (max_leaf < 1)
        return false;
    __cpuid(1, eax, ebx, ecx, edx);
    // XGETBV may only be executed when the OS has enabled it (OSXSAVE).
    if ((ecx & ECX_XSAVE) == 0 || (ecx & ECX_OSXSAVE) == 0)
        return false;
    const std::uint64_t xcr0 = read_xcr0();
    if ((xcr0 & XCR0_SSE_STATE) == 0 || (xcr0 & XCR0_AVX_STATE) == 0)
        return false;
    if (max_leaf < 7)
        return false;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    return (ebx & EBX_AVX2) != 0;
}

}  // namespace

bool eight_lane_available() {
    // A function-local static is initialised exactly once, also when several
    // mining threads ask at the same moment.
    static const bool available = detect_eight_lane();
    return available;
}

}  // namespace varnholt
