// One step of the NEON tier's chain, between llvm-mca region markers: the
// compression of eight lanes whose message is the previous step's output,
// all of it in registers. Compiled to assembly only (scripts/neon-model).

#include "core/simd_mining/blake3_rounds.hpp"
#include "core/simd_mining/neon_pair_ops.hpp"

namespace varnholt {

using Ops = NeonPairOps;
using V = Ops::Vector;

// The markers take every message word as input and every output word as
// output, so that the whole compression lies between them.
extern "C" void model_chain_step(const std::uint32_t* message_words, std::uint32_t* out_words) {
    blake3_rounds::ChainedMessage<Ops> message;
    for (int j = 0; j < 8; ++j)
        message.w[j] = Ops::load(message_words + NEON_LANES * j);
    // Two statements: an asm takes at most 30 operands.
    asm volatile(""
                 : "+w"(message.w[0].a), "+w"(message.w[0].b), "+w"(message.w[1].a),
                   "+w"(message.w[1].b), "+w"(message.w[2].a), "+w"(message.w[2].b),
                   "+w"(message.w[3].a), "+w"(message.w[3].b));
    asm volatile("// LLVM-MCA-BEGIN ours"
                 : "+w"(message.w[4].a), "+w"(message.w[4].b), "+w"(message.w[5].a),
                   "+w"(message.w[5].b), "+w"(message.w[6].a), "+w"(message.w[6].b),
                   "+w"(message.w[7].a), "+w"(message.w[7].b));
    V out[8];
    blake3_rounds::compress_single_block<Ops>(message, 32, out);
    asm volatile(""
                 : "+w"(out[0].a), "+w"(out[0].b), "+w"(out[1].a), "+w"(out[1].b), "+w"(out[2].a),
                   "+w"(out[2].b), "+w"(out[3].a), "+w"(out[3].b));
    asm volatile("// LLVM-MCA-END ours"
                 : "+w"(out[4].a), "+w"(out[4].b), "+w"(out[5].a), "+w"(out[5].b), "+w"(out[6].a),
                   "+w"(out[6].b), "+w"(out[7].a), "+w"(out[7].b));
    for (int j = 0; j < 8; ++j)
        Ops::store(out_words + NEON_LANES * j, out[j]);
}

}  // namespace varnholt
