#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace varnholt {

// Text kept in blocks that never move once written. A text of tens of
// megabytes grown in one string would, at each doubling, hold its old and
// new copy at once; grown here it never needs more than one block beyond
// its size.
class ChunkedText {
  public:
    static constexpr std::size_t BLOCK_BYTES = std::size_t{1} << 20;

    void append(std::string_view text);
    void clear();
    [[nodiscard]] std::size_t size() const { return size_; }
    [[nodiscard]] bool empty() const { return size_ == 0; }
    // The text's pieces in order; they stay valid until the text changes.
    [[nodiscard]] std::vector<std::string_view> pieces() const;
    [[nodiscard]] std::string to_string() const;

  private:
    std::vector<std::string> blocks_;
    std::size_t size_ = 0;
};

}  // namespace varnholt
