#pragma once

// What the chain's records look like in JSON, as constant tables: one table
// a record, which the record decoder reads by and the record writer writes
// by (record_types has the tables themselves). A record's fields stand in
// declared order, the order of its array form and of its missing-field
// errors; the writer takes them in ascending key order, which key_order
// works out from the same table.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/types/error.hpp"

namespace varnholt::records {

using MaybeError = std::optional<Error>;

// The decoder notes the fields it met one bit each.
using FieldBits = std::uint32_t;
inline constexpr std::size_t MAX_RECORD_FIELDS = sizeof(FieldBits) * 8;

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
    std::string_view key{};
    const ValueType* type = nullptr;
    // The field's place in its record; the writer only reads through it.
    void* (*target)(void* record) = nullptr;
    bool required = true;
};

struct RecordType {
    std::string_view expected{};         // "struct Batch", or "struct variant"
    std::string_view length_expected{};  // "struct Batch with 8 elements"; empty: object form only
    std::span<const FieldType> fields{};
    std::span<const std::uint8_t> key_order{};  // see key_order()
    void (*reset)(void* record) = nullptr;
    MaybeError (*check)(const void* record) = nullptr;  // after every field was read
};

struct VariantType {
    std::string_view tag{};
    const ValueType* content = nullptr;
    void* (*emplace)(void* variant) =
        nullptr;  // makes this alternative the value; gives its content
    const void* (*content_of)(const void* variant) = nullptr;  // when it holds this alternative
};

struct TaggedType {
    std::span<const VariantType> variants{};
    std::string_view unit_expected{};  // what a bare tag is not: "struct variant"
    std::string_view tag_list{};       // "one of `Commit`, `Reveal`, `Consolidate`"
    std::size_t (*held)(const void* variant) = nullptr;  // the index of the alternative it holds
};

struct ListType {
    const ValueType* element = nullptr;
    void (*begin)(void* list) = nullptr;
    void* (*element_target)(void* list) = nullptr;    // a fresh element to read into
    void (*element_done)(void* list) = nullptr;       // that element was read whole
    MaybeError (*check)(const void* list) = nullptr;  // after every element was read
    // For the writer; null for a list that goes elsewhere as it is read.
    std::size_t (*size)(const void* list) = nullptr;
    const void* (*element_at)(const void* list, std::size_t index) = nullptr;
};

struct ValueType {
    Shape shape = Shape::U8;
    const RecordType* record = nullptr;
    const TaggedType* tagged = nullptr;
    const ListType* list = nullptr;
};

// The indexes of `fields` in ascending byte order of their keys.
template <std::size_t N>
constexpr std::array<std::uint8_t, N> key_order(const FieldType (&fields)[N]) {
    static_assert(N <= MAX_RECORD_FIELDS, "a record's fields must fit in FieldBits");
    std::array<std::uint8_t, N> order{};
    for (std::size_t i = 0; i < N; ++i)
        order[i] = static_cast<std::uint8_t>(i);
    for (std::size_t i = 1; i < N; ++i) {
        for (std::size_t j = i; j > 0 && fields[order[j]].key < fields[order[j - 1]].key; --j)
            std::swap(order[j], order[j - 1]);
    }
    return order;
}

}  // namespace varnholt::records
