#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace varnholt {

// Text handed over block by block, as it arrives: a reader asks for the next
// block only once it has gone through the one before, and the source may
// reuse or free a block as soon as the next is asked for. A large reply
// therefore never has to be held whole.
class TextSource {
  public:
    virtual ~TextSource() = default;
    // The next block (never empty), or nothing once the text has ended.
    [[nodiscard]] virtual std::optional<std::string_view> next_block() = 0;
};

// Text already in memory, handed over in blocks of at most `block_bytes`.
class StringSource final : public TextSource {
  public:
    explicit StringSource(std::string_view text, std::size_t block_bytes = 0)
        : rest_(text), block_bytes_(block_bytes == 0 ? text.size() : block_bytes) {}
    [[nodiscard]] std::optional<std::string_view> next_block() override {
        if (rest_.empty())
            return std::nullopt;
        const std::string_view block = rest_.substr(0, block_bytes_);
        rest_.remove_prefix(block.size());
        return block;
    }

  private:
    std::string_view rest_;
    std::size_t block_bytes_;
};

}  // namespace varnholt
