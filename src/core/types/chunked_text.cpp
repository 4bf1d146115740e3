/*
 * Stores appended text by filling the last block and opening a new one when that is full.
 */
#include "core/types/chunked_text.hpp"

#include <algorithm>

namespace varnholt {

void ChunkedText::append(std::string_view text) {
    size_ += text.size();
    while (!text.empty()) {
        if (blocks_.empty() || blocks_.back().size() == BLOCK_BYTES) {
            blocks_.emplace_back();
            // Reserving the whole block up front means later appends to it do not reallocate its
            // bytes.
            blocks_.back().reserve(BLOCK_BYTES);
        }
        std::string& block = blocks_.back();
        const std::size_t room = BLOCK_BYTES - block.size();
        // With 10 bytes of room and 25 of text, 10 go here and 15 to a new block.
        const std::size_t taken = std::min(room, text.size());
        block.append(text.substr(0, taken));
        text.remove_prefix(taken);
    }
}

void ChunkedText::clear() {
    blocks_.clear();
    size_ = 0;
}

std::vector<std::string_view> ChunkedText::pieces() const {
    return {blocks_.begin(), blocks_.end()};
}

std::string ChunkedText::to_string() const {
    std::string text;
    text.reserve(size_);
    for (const std::string& block : blocks_)
        text += block;
    return text;
}

}  // namespace varnholt
