#pragma once

#include <cstdint>
#include <string_view>

#include "core/types/hash.hpp"

namespace varnholt::test {

// The proof-of-work chain computed with the BLAKE3 library's general hasher:
// the oracle that the engine's own compression paths are checked against.
Hash general_hasher_chain(const Hash& input, std::uint64_t nonce, std::uint64_t rehashes);

Hash hash_from_hex(std::string_view hex);

}  // namespace varnholt::test
