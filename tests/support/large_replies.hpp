#pragma once

#include <cstddef>
#include <string>

// Work replies of the sizes the largest real ones reach, for the tests of
// memory and time-outs and for the reading benchmark alike.
namespace varnholt::test {

// A batch of `transactions` Reveals, each with one witness item of
// `item_numbers` numbers: few, long arrays.
[[nodiscard]] std::string reveal_batch(std::size_t transactions, std::size_t item_numbers);

// A reply at `height`, its target all zeros, whose batch is Commits with
// pseudo-random commitments and spam nonces, as many as fit in `size` bytes:
// the shape of the largest replies, mostly arrays of small numbers.
[[nodiscard]] std::string commit_reply(std::size_t size, int height = 9);

}  // namespace varnholt::test
