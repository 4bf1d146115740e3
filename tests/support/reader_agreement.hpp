#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace varnholt::test {

// The streaming reader (fed in blocks of `block_bytes`, 0: all at once) and
// the tree reference on one reply: empty when they agree (the same error
// text, or equal replies and records), else what differs.
[[nodiscard]] std::string reader_disagreement(std::string_view body, std::size_t block_bytes = 0);

}  // namespace varnholt::test
