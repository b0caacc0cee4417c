#pragma once

// The reader's own words. What was found is named by its JSON kind and, for
// numbers and booleans, its value; the contents of a string are never quoted.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vyn::json::detail {

// A JSON number as the text reader classifies it: a non-negative integer that
// fits 64 bits, a negative one that fits, or anything else as a double.
struct Number {
  enum class Kind { unsigned_integer, signed_integer, floating } kind = Kind::unsigned_integer;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0.0;
};

std::string found_number(const Number& n);
std::string found_bool(bool b);
inline constexpr std::string_view found_null = "null";
inline constexpr std::string_view found_string = "string";
inline constexpr std::string_view found_sequence = "sequence";
inline constexpr std::string_view found_map = "map";

std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string unknown_variant(std::span<const std::string_view> words);
std::string struct_expectation(std::string_view name);
std::string struct_length_expectation(std::string_view name, std::size_t fields);

}  // namespace vyn::json::detail
