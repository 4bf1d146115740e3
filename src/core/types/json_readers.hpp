#pragma once

// The shared rules for decoding records and tagged values from a generic JSON
// value tree, with the error texts that the pool's operators know.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/types/chain_records.hpp"
#include "core/types/error.hpp"
#include "core/types/hash.hpp"

namespace varnholt::json_read {

using Json = nlohmann::json;
// Reading into an out-parameter either succeeds (nothing) or gives the error.
using MaybeError = std::optional<Error>;

// The found value's name in messages ("integer `5`", "map", ...).
[[nodiscard]] std::string describe(const Json& value);

[[nodiscard]] Error invalid_type(std::string_view found, std::string_view expected);
[[nodiscard]] Error invalid_value(std::string_view found, std::string_view expected);
[[nodiscard]] Error invalid_length(std::size_t length, std::string_view expected);
[[nodiscard]] Error missing_field(std::string_view key);
[[nodiscard]] Error duplicate_field(std::string_view key);

[[nodiscard]] MaybeError read_u64(const Json& value, std::uint64_t& out);
[[nodiscard]] MaybeError read_bytes32(const Json& value, Hash& out);
[[nodiscard]] MaybeError read_byte_string(const Json& value, Bytes& out);
[[nodiscard]] MaybeError read_text(const Json& value, std::string& out);

template <class T, class ReadElement>
[[nodiscard]] MaybeError read_list(const Json& value, std::vector<T>& out,
                                   ReadElement read_element) {
    if (!value.is_array())
        return invalid_type(describe(value), "a sequence");
    out.clear();
    out.reserve(value.size());
    for (const Json& element : value) {
        T item{};
        if (MaybeError error = read_element(element, item))
            return error;
        out.push_back(std::move(item));
    }
    return std::nullopt;
}

// One field of a record: its JSON key, whether it must be present, and how
// its value is read. A missing optional field keeps what the record holds.
struct Field {
    std::string_view key;
    bool required = true;
    std::function<MaybeError(const Json&)> read;
};

// Names used in messages: "struct Batch" and "struct Batch with 8 elements".
struct RecordName {
    std::string_view name;  // "Batch"
};

// Reads a record from an object (by keys) or an array (by position).
[[nodiscard]] MaybeError read_record(const Json& value, RecordName record,
                                     std::span<const Field> fields);

// Reads the content of a struct variant: an object only, by keys.
[[nodiscard]] MaybeError read_struct_variant(const Json* content, std::span<const Field> fields);

// A tagged value split into its tag's index and its content (none for the
// bare-string form).
struct Tagged {
    std::size_t index = 0;
    const Json* content = nullptr;
};

[[nodiscard]] MaybeError split_tagged(const Json& value, std::span<const std::string_view> tags,
                                      Tagged& out);

}  // namespace varnholt::json_read
