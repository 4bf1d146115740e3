// Any bytes as a long-poll reply: the streaming height reader finds what the
// JSON library's tree of the whole body has, a top-level object's last
// `height` member when it is an integer from 0 to 2^64-1, and nothing for
// every other body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "main/pool_client/longpoll_height.hpp"

namespace {

std::optional<std::uint64_t> height_in_tree(std::string_view body) {
    // The tree keeps the last of repeated keys, as the reader must.
    const nlohmann::json tree = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    if (tree.is_discarded() || !tree.is_object())
        return std::nullopt;
    const auto height = tree.find("height");
    if (height == tree.end() || !height->is_number_unsigned())
        return std::nullopt;
    return height->get<std::uint64_t>();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    if (varnholt::longpoll_height(body) != height_in_tree(body))
        std::abort();
    return 0;
}
