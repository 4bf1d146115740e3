#include "core/simd_mining/known_answers.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "core/types/hex.hpp"

namespace varnholt {
namespace {

Hash hash_of(std::string_view hex) {
    Hash hash{};
    const Result<std::vector<std::uint8_t>> bytes = decode_hex(hex);
    if (bytes && bytes->size() == hash.size())
        std::copy(bytes->begin(), bytes->end(), hash.begin());
    return hash;
}

std::array<PowKnownAnswer, 4> published_answers() {
    return {{
        {hash_of("0000000000000000000000000000000000000000000000000000000000000000"), 0,
         hash_of("a713dea125b1e8bf085776df4a201a2021745a72a324f3984a7d16083d691369")},
        {hash_of("0000000000000000000000000000000000000000000000000000000000000000"), 1,
         hash_of("8ac4d9effd5052aa95505848f8ce6995b5f6a708bdab3b0994a161d58ee419b9")},
        {hash_of("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"),
         18446744073709551615u,
         hash_of("746cd516f24dd3496c9af4d489c2e29068f88f93bc4bc9101ed5af01b23922ef")},
        {hash_of("42744dae538aef5aacbb0d92a6be36b368f8de11c0dc81b39b66c4d07333e169"), 4294967296u,
         hash_of("e8a3ed73aed53e480572cd20ec8720714d625f7d098f47fa5d3136089540c0d3")},
    }};
}

// The answers of one input, in table order.
std::vector<const PowKnownAnswer*> answers_for(const Hash& input) {
    std::vector<const PowKnownAnswer*> answers;
    for (const PowKnownAnswer& answer : pow_known_answers()) {
        if (answer.input == input)
            answers.push_back(&answer);
    }
    return answers;
}

bool batch_gives(const HashingKernel& kernel, const std::vector<const PowKnownAnswer*>& answers) {
    std::vector<std::uint64_t> nonces(kernel.lanes);
    for (std::size_t k = 0; k < nonces.size(); ++k)
        nonces[k] = answers[k % answers.size()]->nonce;
    const std::vector<PowResult> results =
        kernel.entry(answers.front()->input, nonces, POW_ITERATIONS, nullptr);
    if (results.size() != kernel.lanes)
        return false;
    for (std::size_t k = 0; k < results.size(); ++k) {
        const PowKnownAnswer& answer = *answers[k % answers.size()];
        if (results[k].nonce != answer.nonce || results[k].hash != answer.final_hash)
            return false;
    }
    return true;
}

}  // namespace

std::span<const PowKnownAnswer> pow_known_answers() {
    static const std::array<PowKnownAnswer, 4> answers = published_answers();
    return answers;
}

bool gives_known_answers(const HashingKernel& kernel) {
    if (!tier_supported(kernel.tier))
        return false;
    for (std::size_t i = 0; i < pow_known_answers().size(); ++i) {
        const std::vector<const PowKnownAnswer*> answers =
            answers_for(pow_known_answers()[i].input);
        // Each input once: at its first answer.
        if (answers.front() == &pow_known_answers()[i] && !batch_gives(kernel, answers))
            return false;
    }
    return true;
}

}  // namespace varnholt
