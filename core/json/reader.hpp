#pragma once

// Strict readers of declared records (see record.hpp).
//
//   read<T>(text)      one JSON value and nothing but whitespace around it; a record
//                      may be given as an object or as an array of its fields in
//                      declaration order. Errors end with " at line L column C".
//   from_value<T>(v)   an already parsed value; errors carry no place. nlohmann
//                      objects keep one value per key (the last one of the text),
//                      so no duplicate is ever seen here.
//   parse(text)        any JSON value as a document, with this reader's strictness
//                      and texts; a repeated key keeps its last value.
//
// Supported member types: bool, std::string, the fixed-width integers (range
// checked: "invalid value: integer `70000`, expected u16"), double, float,
// std::vector<T>, std::optional<T> (null gives no value), std::map and
// std::unordered_map from std::string to T, nlohmann::json (any value), and
// declared records and enumerations.

#include <string_view>

#include <nlohmann/json.hpp>

#include "core/json/error.hpp"
#include "core/json/record.hpp"

namespace vyn::json {

template <class T>
Result<T> read(std::string_view text);

template <class T>
Result<T> from_value(const nlohmann::json& value);

Result<nlohmann::json> parse(std::string_view text);

}  // namespace vyn::json

#include "core/json/detail/read_text.hpp"
#include "core/json/detail/read_value.hpp"
