/*
 * Computes one nonce's proof of work a single 32-bit word at a time, by handing plain integer
 * operations to the shared BLAKE3 round templates. The entry points all end in one function, which
 * packs input and nonce into the first message, runs the chain and turns the eight result words
 * back into hash bytes.
 */
#include "core/simd_mining/scalar_chain.hpp"

#include <bit>

#include "core/simd_mining/blake3_rounds.hpp"
#include "core/simd_mining/lane_io.hpp"

namespace varnholt {
namespace {

struct ScalarOps {
    using Vector = std::uint32_t;
    static constexpr bool steps_across_columns = false;
    static Vector add(Vector a, Vector b) { return a + b; }
    static Vector xor_(Vector a, Vector b) { return a ^ b; }
    template <int N>
    static Vector rotr(Vector x) {
        return std::rotr(x, N);
    }
    static Vector splat(std::uint32_t x) { return x; }
};

}  // namespace

namespace detail {

std::optional<Hash> pow_hash_unless_abandoned(const Hash& mining_input, std::uint64_t nonce,
                                              std::uint64_t rehashes,
                                              const std::atomic<bool>* abandon) {
    blake3_rounds::FirstMessage<ScalarOps> first{};
    for (std::size_t j = 0; j < 8; ++j)
        first.input[j] = lane_io::load_word(mining_input, j);
    // The 64-bit nonce travels as two message words, low half first: 0x0000000100000002 gives
    // nonce_low 2 and nonce_high 1.
    first.nonce_low = static_cast<std::uint32_t>(nonce);
    first.nonce_high = static_cast<std::uint32_t>(nonce >> 32);

    std::uint32_t words[8];
    if (!blake3_rounds::hash_chain<ScalarOps>(first, rehashes, abandon, words))
        return std::nullopt;

    Hash hash;
    for (std::size_t j = 0; j < 8; ++j)
        lane_io::store_word(hash, j, words[j]);
    return hash;
}

Hash pow_hash_with_rehashes(const Hash& mining_input, std::uint64_t nonce, std::uint64_t rehashes) {
    // With a null flag nobody can ask the chain to stop, so the optional is dereferenced
    // unchecked.
    return *pow_hash_unless_abandoned(mining_input, nonce, rehashes, nullptr);
}

}  // namespace detail

Hash pow_hash(const Hash& mining_input, std::uint64_t nonce) {
    return detail::pow_hash_with_rehashes(mining_input, nonce, POW_ITERATIONS);
}

}  // namespace varnholt
