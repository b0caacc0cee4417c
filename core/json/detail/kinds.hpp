/*
 * Sorts C++ member types at compile time and turns parsed numbers into them, for the text reader
 * and the value reader alike. The traits and the Integer concept select the branch in those
 * readers, expecting() words their type errors, and integer_from() and float_from() do the last
 * step from a Number. Failures carry text without a place, so a caller that knows the position has
 * to add it.
 */
#pragma once

// Which member types the reader and writer know, and what each expects.

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/detail/texts.hpp"
#include "core/json/error.hpp"
#include "core/json/record.hpp"

namespace vyn::json::detail {

template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};

// Only std::string keys match, since JSON member names are strings; a std::map<int, V> ends at the
// static_assert instead.
template <class T>
struct is_string_map : std::false_type {};
template <class V, class C, class A>
struct is_string_map<std::map<std::string, V, C, A>> : std::true_type {};
template <class V, class H, class E, class A>
struct is_string_map<std::unordered_map<std::string, V, H, E, A>> : std::true_type {};

// bool has its own branch in the readers. char is left out, while std::int8_t and std::uint8_t
// count as integers and read numbers.
template <class T>
concept Integer = std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>;

template <Integer T>
constexpr std::string_view integer_name() {
  constexpr bool s = std::is_signed_v<T>;
  switch (sizeof(T)) {
    case 1: return s ? "i8" : "u8";
    case 2: return s ? "i16" : "u16";
    case 4: return s ? "i32" : "u32";
    default: return s ? "i64" : "u64";
  }
}

// What a value of T is called in "expected ..." ("struct X" for records is built
// from the table's name).
template <class T>
std::string expecting() {
  if constexpr (is_optional_v<T>) {
    return expecting<typename T::value_type>();
  } else if constexpr (std::is_same_v<T, bool>) {
    return "a boolean";
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "a string";
  } else if constexpr (Integer<T>) {
    return std::string(integer_name<T>());
  } else if constexpr (std::is_same_v<T, double>) {
    return "f64";
  } else if constexpr (std::is_same_v<T, float>) {
    return "f32";
  } else if constexpr (is_vector<T>::value) {
    return "a sequence";
  } else if constexpr (is_string_map<T>::value) {
    return "a map";
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    return "any valid JSON value";
  } else if constexpr (Record<T>) {
    return struct_expectation(table_of<T>().name);
  } else if constexpr (Enumeration<T>) {
    return "string or map";
  } else {
    // The condition depends on T, so it fires only when an unsupported type gets this far.
    static_assert(sizeof(T) == 0, "type not supported by the JSON reader");
  }
}

// A number into an integer member, with the range check.
template <Integer T>
Result<T> integer_from(const Number& n) {
  using L = std::numeric_limits<T>;
  switch (n.kind) {
    case Number::Kind::unsigned_integer:
      // Both sides are unsigned here: for std::uint8_t 255 passes, while 256 leaves the switch for
      // the invalid_value error.
      if (n.u <= static_cast<std::uint64_t>(L::max())) return static_cast<T>(n.u);
      break;
    case Number::Kind::signed_integer:
      // For an unsigned T a negative number is a range error. For std::int8_t -128 passes and -129
      // does not; the upper bound needs no check because this kind holds negatives.
      if constexpr (std::is_signed_v<T>) {
        if (n.i >= static_cast<std::int64_t>(L::min())) return static_cast<T>(n.i);
      }
      break;
    case Number::Kind::floating:
      // Even 1.0 is refused, as a type error rather than a range error.
      return std::unexpected(Error(invalid_type(found_number(n), integer_name<T>())));
  }
  return std::unexpected(Error(invalid_value(found_number(n), integer_name<T>())));
}

// Has no error path, but may round: 16777217 becomes 16777216 as a float.
template <class F>
F float_from(const Number& n) {
  switch (n.kind) {
    case Number::Kind::unsigned_integer: return static_cast<F>(n.u);
    case Number::Kind::signed_integer: return static_cast<F>(n.i);
    case Number::Kind::floating: break;
  }
  return static_cast<F>(n.f);
}

}  // namespace vyn::json::detail
