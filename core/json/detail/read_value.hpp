/*
 * Fills a C++ value of a known type from a parsed JSON tree. from_value() starts with a default
 * value, and read_value() picks a branch by type at compile time, going down the tree and the type
 * together through records, vectors and maps. The tree is only read and there is no cursor, so the
 * depth guard and bracket handling of the text reader have no counterpart here. The first failure
 * ends the walk and is handed up unchanged.
 */
#pragma once

// Typed reading from an already parsed value. Errors carry no place. A parsed
// object holds each key once, so no repeated key is ever seen here.

#include <array>
#include <cstddef>
#include <string>
#include <tuple>
#include <utility>

#include "core/json/detail/kinds.hpp"

namespace vyn::json {
namespace detail {

using Status = std::expected<void, Error>;

// What a parsed value is called in a type error.
std::string found_value(const nlohmann::json& v);
// A parsed number as the text reader would have classified it.
Number number_of(const nlohmann::json& v);

// Must be declared before the record readers: for a member of type int or std::string the call has
// no argument from this namespace, so lookup by argument would not find a later declaration.
template <class T>
Status read_value(const nlohmann::json& v, T& out);

template <class Rec, class Table>
Status read_record_object(const nlohmann::json& v, const Table& table, Rec& out) {
  constexpr std::size_t n = Table::size;
  std::array<bool, n> seen{};
  // nlohmann::json keeps object members sorted by key, so of two bad members the one whose key
  // sorts first is reported, whatever the order in the text. A name that matches no field leaves
  // st good and is passed over.
  for (const auto& [name, member] : v.items()) {
    Status st;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)(([&] {
         const auto& f = table.template field<I>();
         if (!f.matches(name)) return false;
         // Only a field's aliases can repeat it here: the object holds each key once.
         if (seen[I]) {
           st = std::unexpected(Error(duplicate_field(f.key)));
           return true;
         }
         seen[I] = true;
         st = read_value(member, out.*(f.member));
         return true;
       }() || ...));
    }(std::make_index_sequence<n>{});
    if (!st) return st;
  }
  Status missing;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)(([&] {
       if (seen[I]) return true;
       const auto& f = table.template field<I>();
       // Fields of the other kinds, optional and defaulted, both take the table's default when
       // absent.
       if (f.presence == Presence::required) {
         missing = std::unexpected(Error(missing_field(f.key)));
         return false;
       }
       out.*(f.member) = f.default_value;
       return true;
     }() && ...));
  }(std::make_index_sequence<n>{});
  return missing;
}

template <class Rec, class Table>
Status read_record_array(const nlohmann::json& v, const Table& table, Rec& out) {
  constexpr std::size_t n = Table::size;
  Status st;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)(([&] {
       const auto& f = table.template field<I>();
       // The size has to be checked first, because operator[] on a const array is undefined past
       // its end.
       if (I < v.size()) {
         st = read_value(v[I], out.*(f.member));
         return bool(st);
       }
       // An optional field has no such way out: left off the end of the array it is a length
       // error, though the object form accepts its absence.
       if (f.presence == Presence::defaulted) {
         out.*(f.member) = f.default_value;
         return true;
       }
       st = std::unexpected(Error(invalid_length(I, struct_length_expectation(table.name, n))));
       return false;
     }() && ...));
  }(std::make_index_sequence<n>{});
  // With no cursor to find leftovers, the surplus is counted: four elements for three fields fail
  // with length 4, but only if the first three read well.
  if (st && v.size() > n) return std::unexpected(Error(invalid_length(v.size(), "fewer elements in array")));
  return st;
}

template <class T>
Status read_enum_value(const nlohmann::json& v, T& out) {
  const auto& table = table_of<T>();
  const std::string* word = nullptr;
  const nlohmann::json* payload = nullptr;
  if (v.is_string()) {
    word = v.get_ptr<const std::string*>();
  } else if (v.is_object()) {
    if (v.size() != 1) return std::unexpected(Error(invalid_value(found_map, "map with a single key")));
    // key() gives a reference into the object itself, so the pointer stays good after the
    // temporary iterator is gone.
    word = &v.begin().key();
    payload = &v.begin().value();
  } else {
    return std::unexpected(Error(invalid_type(found_value(v), "string or map")));
  }
  auto value = table.find(*word);
  if (!value) {
    std::array<std::string_view, std::tuple_size_v<decltype(table.words)>> words{};
    for (std::size_t i = 0; i < words.size(); ++i) words[i] = table.words[i].first;
    return std::unexpected(Error(unknown_variant(words)));
  }
  // payload is nullptr for the plain string form; in the object form only a JSON null is allowed.
  // The word was looked up first, so an unknown word is reported ahead of a wrong payload.
  if (payload != nullptr && !payload->is_null()) {
    return std::unexpected(Error(invalid_type(found_value(*payload), "unit")));
  }
  out = *value;
  return {};
}

template <class T>
Status read_value(const nlohmann::json& v, T& out) {
  // Runs only when called, but is compiled for each T, so expecting() needs a branch even for
  // nlohmann::json, which refuses nothing.
  auto wrong = [&] { return Status(std::unexpected(Error(invalid_type(found_value(v), expecting<T>())))); };
  if constexpr (is_optional_v<T>) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    typename T::value_type inner{};
    if (auto st = read_value(v, inner); !st) return st;
    out = std::move(inner);
    return {};
  } else if constexpr (Record<T>) {
    const auto& table = table_of<T>();
    if (v.is_object()) return read_record_object(v, table, out);
    if (v.is_array()) return read_record_array(v, table, out);
    return wrong();
  } else if constexpr (Enumeration<T>) {
    return read_enum_value(v, out);
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    out = v;
    return {};
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_boolean()) return wrong();
    out = v.get<bool>();
    return {};
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!v.is_string()) return wrong();
    out = v.get_ref<const std::string&>();
    return {};
  } else if constexpr (Integer<T>) {
    // is_number() lets 1.5 through as well; integer_from() then refuses it with a type error of
    // its own.
    if (!v.is_number()) return wrong();
    auto r = integer_from<T>(number_of(v));
    if (!r) return std::unexpected(std::move(r.error()));
    out = *r;
    return {};
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!v.is_number()) return wrong();
    out = float_from<T>(number_of(v));
    return {};
  } else if constexpr (is_vector<T>::value) {
    if (!v.is_array()) return wrong();
    // Cleared only after the type check, so a value of the wrong type leaves out as it was, while
    // a bad element leaves those before it in place.
    out.clear();
    for (const auto& e : v) {
      typename T::value_type item{};
      if (auto st = read_value(e, item); !st) return st;
      out.push_back(std::move(item));
    }
    return {};
  } else if constexpr (is_string_map<T>::value) {
    if (!v.is_object()) return wrong();
    out.clear();
    for (const auto& [name, e] : v.items()) {
      typename T::mapped_type item{};
      if (auto st = read_value(e, item); !st) return st;
      out.insert_or_assign(name, std::move(item));
    }
    return {};
  } else {
    static_assert(sizeof(T) == 0, "type not supported by the JSON reader");
  }
}

}  // namespace detail

template <class T>
Result<T> from_value(const nlohmann::json& value) {
  T out{};
  // A partly filled out is dropped on failure, so the caller gets either a whole value or an
  // error.
  if (auto st = detail::read_value(value, out); !st) return std::unexpected(std::move(st.error()));
  return out;
}

}  // namespace vyn::json
