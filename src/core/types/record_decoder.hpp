#pragma once

// Decodes typed records straight from a JSON reader's events: no generic tree
// is built, and a byte array fills its record as its numbers stream past.
// What a record looks like is described by constant tables (record_types),
// the decoder only walks them. Errors are the same texts, found in the same
// order, as a reader that first built the whole value would give: a record
// in object form judges its fields in ascending key order and a repeated key
// keeps its later value, so an error is only settled when its value ends.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/types/error.hpp"
#include "core/types/hash.hpp"
#include "core/types/json_scalar.hpp"

namespace varnholt::decoding {

using MaybeError = std::optional<Error>;

enum class Shape : std::uint8_t {
    U8,
    U64,
    Bytes32,
    OptionalBytes32,
    ByteString,
    Record,
    Tagged,
    List
};

struct ValueType;

struct FieldType {
    std::string_view key;
    bool required;
    const ValueType* type;
    void* (*target)(void* record);
};

struct RecordType {
    std::string_view expected;         // "struct Batch", or "struct variant"
    std::string_view length_expected;  // "struct Batch with 8 elements"; empty: object form only
    std::span<const FieldType> fields;
    void (*reset)(void* record);
    MaybeError (*check)(const void* record);  // after every field was read; may be null
};

struct VariantType {
    std::string_view tag;
    const ValueType* content;
    void* (*emplace)(void* variant);  // makes this alternative the value; gives its content
};

struct TaggedType {
    std::span<const VariantType> variants;
    std::string_view unit_expected;  // what a bare tag is not: "struct variant"
    std::string_view tag_list;       // "one of `Commit`, `Reveal`, `Consolidate`"
};

struct ListType {
    const ValueType* element;
    void (*begin)(void* list);
    void* (*element_target)(void* list);    // a fresh element to read into
    void (*element_done)(void* list);       // that element was read whole
    MaybeError (*check)(const void* list);  // after every element was read; may be null
};

struct ValueType {
    Shape shape;
    const RecordType* record = nullptr;
    const TaggedType* tagged = nullptr;
    const ListType* list = nullptr;
};

// One value, from its first event to its last.
class RecordDecoder {
  public:
    RecordDecoder(const ValueType& root, void* target) : root_(&root), root_target_(target) {}

    void scalar(const JsonScalar& value);
    // The hot path: most of a large reply is byte values.
    void unsigned_number(std::uint64_t value) {
        if (!frames_.empty()) {
            Frame& top = frames_.back();
            if (top.type != nullptr && top.type->shape == Shape::Bytes32) {
                const std::uint32_t index = top.count++;
                if (!top.failed && index < 32) {
                    if (value <= 255)
                        static_cast<std::uint8_t*>(top.target)[index] =
                            static_cast<std::uint8_t>(value);
                    else
                        element_failed(value);
                }
                return;
            }
            if (top.type != nullptr && top.type->shape == Shape::ByteString) {
                ++top.count;
                if (!top.failed) {
                    if (value <= 255)
                        static_cast<std::vector<std::uint8_t>*>(top.target)
                            ->push_back(static_cast<std::uint8_t>(value));
                    else
                        element_failed(value);
                }
                return;
            }
        }
        scalar(JsonScalar::of_unsigned(value));
    }
    void start(bool object);
    // The value being read is a byte array whose numbers may come next.
    [[nodiscard]] bool in_byte_array() const {
        return !frames_.empty() && frames_.back().type != nullptr &&
               (frames_.back().type->shape == Shape::Bytes32 ||
                frames_.back().type->shape == Shape::ByteString);
    }
    void key(std::string_view key);
    void end();

    // The value has ended; its error, if any, is error().
    [[nodiscard]] bool finished() const { return settled_ && frames_.empty(); }
    [[nodiscard]] const MaybeError& error() const { return error_; }

  private:
    struct Frame {
        Frame(const ValueType* type_, void* target_) : type(type_), target(target_) {}
        const ValueType* type;  // null: a value that is only passed over
        void* target;
        std::uint32_t count = 0;    // elements, or (tagged) keys, so far
        std::int32_t slot = -1;     // the current key's field, or the tag's variant
        std::uint32_t present = 0;  // fields met, one bit each
        bool object = false;
        bool failed = false;      // settled: the rest of the value is passed over
        void* content = nullptr;  // a tagged value's content
        std::string unknown_tag;
    };
    struct PendingError {
        std::size_t depth;
        std::int32_t slot;
        Error error;
    };
    struct Slot {
        const ValueType* type;
        void* target;
    };

    Slot next_slot();
    void value_done(MaybeError outcome);
    void element_failed(std::uint64_t value);
    MaybeError outcome_of(Frame& frame);
    void forget(std::size_t depth, std::int32_t slot);
    MaybeError take_errors(std::size_t depth, const Frame& frame);

    const ValueType* root_;
    void* root_target_;
    std::vector<Frame> frames_;
    std::vector<PendingError> pending_;
    MaybeError error_;
    bool settled_ = false;
};

// The message parts shared with the other readers.
[[nodiscard]] Error invalid_type(std::string_view found, std::string_view expected);
[[nodiscard]] Error invalid_value(std::string_view found, std::string_view expected);
[[nodiscard]] Error invalid_length(std::size_t length, std::string_view expected);
[[nodiscard]] Error missing_field(std::string_view key);
[[nodiscard]] Error duplicate_field(std::string_view key);

}  // namespace varnholt::decoding
