#include "core/simd_mining/cpu_features.hpp"

#include <cpuid.h>

#include <cstdint>
#include <cstring>

namespace varnholt {
namespace {

constexpr unsigned ECX_XSAVE = 1u << 26;
constexpr unsigned ECX_OSXSAVE = 1u << 27;
constexpr unsigned EBX_AVX2 = 1u << 5;
constexpr unsigned EBX_AVX512F = 1u << 16;
constexpr std::uint64_t XCR0_SSE_STATE = 1u << 1;
constexpr std::uint64_t XCR0_AVX_STATE = 1u << 2;
// Opmask registers, upper halves of zmm0-15, and zmm16-31.
constexpr std::uint64_t XCR0_AVX512_STATE = (1u << 5) | (1u << 6) | (1u << 7);

// XGETBV without asking the compiler for -mxsave: this file is built for the
// baseline and must run on every x86-64 processor.
std::uint64_t read_xcr0() {
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (std::uint64_t{high} << 32) | low;
}

struct Features {
    bool eight_lane = false;
    bool wide_lane = false;
};

Features detect() {
    Features features;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    const unsigned max_leaf = __get_cpuid_max(0, nullptr);
    if (max_leaf < 7)
        return features;
    __cpuid(1, eax, ebx, ecx, edx);
    // XGETBV may only be executed when the OS has enabled it (OSXSAVE).
    if ((ecx & ECX_XSAVE) == 0 || (ecx & ECX_OSXSAVE) == 0)
        return features;
    const std::uint64_t xcr0 = read_xcr0();
    const bool avx_state = (xcr0 & XCR0_SSE_STATE) != 0 && (xcr0 & XCR0_AVX_STATE) != 0;
    const bool avx512_state = avx_state && (xcr0 & XCR0_AVX512_STATE) == XCR0_AVX512_STATE;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    features.eight_lane = avx_state && (ebx & EBX_AVX2) != 0;
    features.wide_lane = avx512_state && (ebx & EBX_AVX512F) != 0;
    return features;
}

// A function-local static is initialised exactly once, also when several
// mining threads ask at the same moment.
const Features& features() {
    static const Features detected = detect();
    return detected;
}

}  // namespace

bool eight_lane_available() {
    return features().eight_lane;
}

bool wide_lane_available() {
    return features().wide_lane;
}

bool neon_available() {
    return false;
}

std::string processor_brand() {
    // GCC's cpuid.h gives this as unsigned, clang's as int.
    if (static_cast<unsigned>(__get_cpuid_max(0x80000000u, nullptr)) < 0x80000004u)
        return {};
    char text[49] = {};
    for (unsigned leaf = 0; leaf < 3; ++leaf) {
        unsigned registers[4] = {};
        __cpuid(0x80000002u + leaf, registers[0], registers[1], registers[2], registers[3]);
        std::memcpy(text + 16 * leaf, registers, sizeof registers);
    }
    std::string brand(text);
    const std::size_t first = brand.find_first_not_of(' ');
    const std::size_t last = brand.find_last_not_of(' ');
    return first == std::string::npos ? std::string() : brand.substr(first, last - first + 1);
}

}  // namespace varnholt
