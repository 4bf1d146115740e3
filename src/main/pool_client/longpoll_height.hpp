#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace varnholt {

// The `height` member of a long-poll reply: present only when the body is one
// JSON object whose `height` (the last one, if repeated) is an integer from 0
// to 2^64-1. Nothing for every other body.
[[nodiscard]] std::optional<std::uint64_t> longpoll_height(std::string_view body);

}  // namespace varnholt
