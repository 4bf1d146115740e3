/*
 * Moves a cursor from block to block and works out line and column only when needed. A finished
 * block is counted once, as it is left; position_suffix adds the consumed part of the current
 * block to copies of the totals.
 */
#include "core/types/json/source_reader.hpp"

#include <algorithm>

namespace varnholt {
namespace {

// Moves a line and column on over `text`.
void count_position(std::string_view text, std::size_t& lines, std::size_t& column) {
    const std::size_t last_line_end = text.rfind('\n');
    if (last_line_end == std::string_view::npos) {
        column += text.size();
    } else {
        lines += static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
        // For "ab\ncd" the last line end is at 2, so the column becomes 5 - 2 - 1 = 2, whatever it
        // was before.
        column = text.size() - last_line_end - 1;
    }
}

}  // namespace

bool BlockCursor::next_block() {
    if (block_ != nullptr) {
        // This must come before asking the source, which may then free the old block.
        count_position(std::string_view(block_, static_cast<std::size_t>(end_ - block_)),
                       lines_before_, column_before_);
    }
    const std::optional<std::string_view> block = source_.next_block();
    if (!block || block->empty()) {
        block_ = at_ = end_ = nullptr;
        return false;
    }
    block_ = at_ = block->data();
    end_ = block_ + block->size();
    return true;
}

std::string BlockCursor::position_suffix() const {
    std::size_t lines = lines_before_;
    std::size_t column = column_before_;
    if (block_ != nullptr) {
        count_position(std::string_view(block_, static_cast<std::size_t>(at_ - block_)), lines,
                       column);
    }
    return " at line " + std::to_string(lines + 1) + " column " + std::to_string(column);
}

}  // namespace varnholt
