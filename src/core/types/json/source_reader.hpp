#pragma once

// Runs the JSON reader over a TextSource, block by block, and knows where it
// stands: the line and column of the last character consumed, for errors.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/text/text_source.hpp"
#include "core/types/json/json_events.hpp"

namespace varnholt {

// Nesting deeper than this is refused: a reply is data from the network, and
// a million '[' must be an error, not a stack overflow anywhere later.
inline constexpr std::size_t MAX_JSON_DEPTH = 128;

// The block in hand and what came before it.
class BlockCursor {
  public:
    explicit BlockCursor(TextSource& source) : source_(source) {}

    // True once the text has ended; asks the source for the next block when
    // this one is used up, so the one before is no longer needed.
    [[nodiscard]] bool at_end() { return at_ == end_ && !next_block(); }
    [[nodiscard]] char current() const { return *at_; }
    void advance() { ++at_; }

    // Byte values are written as runs of "d,": most of a large reply. This
    // takes the numbers of such a run straight from the block and hands them
    // to `take`, passing over them. It is called right after the '[' of a
    // byte array, or right after the reader took a number and looked ahead
    // to its ',' (see follows_comma). It takes only numbers of one to three
    // digits without a leading zero, each followed by ',', and always leaves
    // the run's last number to the reader: the reader then stands where it
    // would have stood had it read the run itself, down to the text that its
    // error messages quote ("last read: ..." starts at the last number or
    // string it read). Anything else, and a number cut by the block's end,
    // is left to the reader too.
    template <class Take>
    void take_number_run(Take take) {
        const char* p = at_;
        const char* taken_to = at_;
        std::uint32_t pending = 0;
        bool have_pending = false;
        while (p != end_) {
            unsigned digit = static_cast<unsigned char>(*p) - static_cast<unsigned>('0');
            if (digit > 9)
                break;
            std::uint32_t value = digit;
            const char* q = p + 1;
            if (digit != 0) {
                for (int more = 0; more < 2 && q != end_; ++more, ++q) {
                    digit = static_cast<unsigned char>(*q) - static_cast<unsigned>('0');
                    if (digit > 9)
                        break;
                    value = value * 10 + digit;
                }
            }
            if (q == end_ || (*q != ',' && *q != ']'))
                break;
            // A number is taken once another complete one follows it.
            if (have_pending) {
                take(pending);
                taken_to = p;
            }
            if (*q == ']')
                break;
            pending = value;
            have_pending = true;
            p = q + 1;
        }
        at_ = taken_to;
    }

    // The reader's last character was a ',' of this block: after a number,
    // the ',' it looked ahead to.
    [[nodiscard]] bool follows_comma() const { return at_ != block_ && at_[-1] == ','; }

    // " at line {} column {}" for the last character consumed.
    [[nodiscard]] std::string position_suffix() const;

  private:
    bool next_block();

    TextSource& source_;
    const char* block_ = nullptr;
    const char* at_ = nullptr;
    const char* end_ = nullptr;
    std::size_t lines_before_ = 0;   // line ends in the blocks before this one
    std::size_t column_before_ = 0;  // characters after the last of them
};

// The JSON reader's view of a BlockCursor: an input iterator whose end is
// found by asking the source.
class CursorIterator {
  public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = char;

    CursorIterator() = default;  // the end
    explicit CursorIterator(BlockCursor* cursor) : cursor_(cursor) {}
    reference operator*() const { return cursor_->current(); }
    CursorIterator& operator++() {
        cursor_->advance();
        return *this;
    }
    CursorIterator operator++(int) {
        CursorIterator before = *this;
        cursor_->advance();
        return before;
    }
    friend bool operator==(const CursorIterator& a, const CursorIterator& b) {
        if (a.cursor_ != nullptr && b.cursor_ != nullptr)
            return a.cursor_ == b.cursor_;
        BlockCursor* cursor = a.cursor_ != nullptr ? a.cursor_ : b.cursor_;
        return cursor == nullptr || cursor->at_end();
    }

  private:
    BlockCursor* cursor_ = nullptr;
};

// Reads the whole source as one JSON value, handing its events to `events`
// (see JsonEventAdapter). False when reading stopped early.
template <class Events>
bool read_json_events(BlockCursor& cursor, Events& events) {
    JsonEventAdapter<Events> adapter(events);
    return nlohmann::json::sax_parse(CursorIterator(&cursor), CursorIterator(), &adapter);
}

}  // namespace varnholt
