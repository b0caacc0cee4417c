/*
 * Turns a C++ value into a sequence of Writer calls, picking the branch at compile time from the
 * value's type. Optionals, record members, vector elements and map values go back through the same
 * template, so nesting in the data becomes nested begin and end calls. A type that matches no
 * branch stops the build.
 */
#pragma once

#include <cstddef>
#include <utility>

#include "core/json/detail/kinds.hpp"

namespace vyn::json {

template <class T>
void write_to(Writer& w, const T& value) {
  if constexpr (is_optional_v<T>) {
    if (value) write_to(w, *value);
    else w.null();
  } else if constexpr (Record<T>) {
    const auto& table = table_of<T>();
    w.begin_object();
    table.fields.each([&](const auto& f) {
      const auto& member = value.*(f.member);
      if constexpr (is_optional_v<std::remove_cvref_t<decltype(member)>>) {
        // The return leaves only the lambda, so the next field still runs. Without the flag an
        // absent member goes on and is written as null.
        if (f.omit_when_absent && !member) return;
      }
      w.key(f.key);
      write_to(w, member);
    });
    w.end_object();
  } else if constexpr (Enumeration<T>) {
    auto word = table_of<T>().word_of(value);
    // An enumerator that is not in the table has no word and becomes null.
    if (word) w.string(*word);
    else w.null();
  } else if constexpr (std::is_same_v<T, nlohmann::json> || std::is_same_v<T, nlohmann::ordered_json>) {
    w.value(value);
  } else if constexpr (std::is_same_v<T, bool>) {
    w.boolean(value);
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    w.string(value);
  } else if constexpr (std::is_convertible_v<T, std::string_view> && !detail::Integer<T>) {
    w.string(std::string_view(value));
  } else if constexpr (detail::Integer<T>) {
    if constexpr (std::is_signed_v<T>) w.integer(value);
    else w.unsigned_integer(value);
  } else if constexpr (std::is_same_v<T, double>) {
    w.number(value);
  } else if constexpr (std::is_same_v<T, float>) {
    w.number(value);
  } else if constexpr (detail::is_vector<T>::value) {
    w.begin_array();
    // The cast turns the proxy elements of std::vector<bool> into a real bool, so that T is
    // deduced as a supported type.
    for (const auto& e : value) write_to(w, static_cast<const typename T::value_type&>(e));
    w.end_array();
  } else if constexpr (detail::is_string_map<T>::value) {
    w.begin_object();
    for (const auto& [k, e] : value) {
      w.key(k);
      write_to(w, e);
    }
    w.end_object();
  } else {
    static_assert(sizeof(T) == 0, "type not supported by the JSON writer");
  }
}

}  // namespace vyn::json
