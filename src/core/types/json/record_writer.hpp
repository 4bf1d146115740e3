#pragma once

// Writes a record by its description (record_schema): compact JSON, every
// field written (defaults too), fields in ascending byte order of their keys,
// bytes as arrays of integers, a tagged value as {"Tag":content}.

#include <string>
#include <string_view>

#include "core/types/json/record_schema.hpp"

namespace varnholt::records {

// Appends `value`, which `type` describes.
void append_value(std::string& out, const ValueType& type, const void* value);

// A field's key: "key": after the first field of an object, ,"key":
void append_key(std::string& out, std::string_view key, bool first);

}  // namespace varnholt::records
