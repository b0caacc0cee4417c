#pragma once

// Declarative description of records and enumerations read from and written to
// JSON. A type takes part by providing, in its own namespace, a function found by
// argument-dependent lookup:
//
//   inline auto json_describe(vyn::json::tag_t<MyRecord>) {
//     return vyn::json::record<MyRecord>("MyRecord",
//         vyn::json::required("host", &MyRecord::host),
//         vyn::json::optional("uri", &MyRecord::uri),
//         vyn::json::defaulted("port", &MyRecord::port, std::uint16_t{5060}),
//         vyn::json::optional("sipCallId", &MyRecord::call_id).alias("sip_call_id"));
//   }
//   inline auto json_describe(vyn::json::tag_t<Kind>) {
//     return vyn::json::enumeration<Kind>("Kind", {{"udp", Kind::udp}, {"tcp", Kind::tcp}});
//   }
//
// The declaration order of the fields is the order of the array form and the key
// order of the writer.

#include <array>
#include <concepts>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>

namespace vyn::json {

template <class T>
struct tag_t {};
template <class T>
inline constexpr tag_t<T> tag{};

// How a field behaves when its key is missing from the object form or its
// position lies past the end of the array form.
enum class Presence {
  // Missing in either form fails ("missing field `k`" / "invalid length N, ...").
  // A std::optional member still accepts null.
  required,
  // For std::optional members: a missing key gives no value, but the array form
  // must still hold the position (null allowed).
  optional,
  // A missing key, or a position past the end of the array, takes the default.
  defaulted,
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
inline constexpr bool is_optional_v = is_optional<T>::value;

template <class Rec, class M>
struct Field {
  using record_type = Rec;
  using member_type = M;

  std::string_view key;
  M Rec::*member;
  Presence presence;
  M default_value{};
  // Writer only: an absent std::optional is left out instead of written as null.
  bool omit_when_absent = false;
  // Further keys the readers take for this field; the writer and every error
  // text use `key`. Two of them in one object are a repeated field.
  std::array<std::string_view, 3> aliases{};

  bool matches(std::string_view name) const {
    if (name == key) return true;
    for (auto a : aliases) {
      if (!a.empty() && a == name) return true;
    }
    return false;
  }

  // Reads `name` into this field as well.
  Field alias(std::string_view name) const {
    Field copy = *this;
    for (auto& a : copy.aliases) {
      if (a.empty()) {
        a = name;
        return copy;
      }
    }
    throw std::logic_error("a JSON field takes at most three aliases");
  }

  // Writer only: leave the member out when it holds no value.
  Field omitted_when_absent() const {
    static_assert(is_optional_v<M>, "only std::optional members can be left out");
    Field copy = *this;
    copy.omit_when_absent = true;
    return copy;
  }
};

template <class Rec, class M>
Field<Rec, M> required(std::string_view key, M Rec::*member) {
  return Field<Rec, M>{key, member, Presence::required, M{}, false, {}};
}

template <class Rec, class M>
Field<Rec, M> optional(std::string_view key, M Rec::*member) {
  static_assert(is_optional_v<M>, "json::optional is for std::optional members; use defaulted");
  return Field<Rec, M>{key, member, Presence::optional, M{}, false, {}};
}

// Missing key or missing trailing position: the member is value-initialised.
template <class Rec, class M>
Field<Rec, M> defaulted(std::string_view key, M Rec::*member) {
  return Field<Rec, M>{key, member, Presence::defaulted, M{}, false, {}};
}

// Missing key or missing trailing position: the member takes `value`.
template <class Rec, class M, class V>
  requires std::constructible_from<M, V>
Field<Rec, M> defaulted(std::string_view key, M Rec::*member, V&& value) {
  return Field<Rec, M>{key, member, Presence::defaulted, M(std::forward<V>(value)), false, {}};
}

namespace detail {
// The fields of a table, each in a base of its own, found by its position. A
// std::tuple would do, but every header with a record table builds its table
// when it is parsed, and std::tuple's constructor constraints made that a
// noticeable part of every unit's compile time.
template <std::size_t I, class F>
struct FieldSlot {
  F field;
};

template <class Positions, class... Fields>
struct FieldSlots;

template <std::size_t... I, class... Fields>
struct FieldSlots<std::index_sequence<I...>, Fields...> : FieldSlot<I, Fields>... {
  // Calls `fn` with each field in declaration order.
  template <class Fn>
  void each(Fn&& fn) const {
    (fn(static_cast<const FieldSlot<I, Fields>&>(*this).field), ...);
  }
};

template <std::size_t I, class F>
const F& field_at(const FieldSlot<I, F>& slot) {
  return slot.field;
}
}  // namespace detail

template <class Rec, class... Fields>
struct RecordTable {
  using record_type = Rec;
  static constexpr std::size_t size = sizeof...(Fields);

  std::string_view name;  // "struct <name>" in type errors
  detail::FieldSlots<std::index_sequence_for<Fields...>, Fields...> fields;

  // The field at position I.
  template <std::size_t I>
  const auto& field() const {
    return detail::field_at<I>(fields);
  }
};

template <class Rec, class... Fields>
  requires(std::same_as<typename Fields::record_type, Rec> && ...)
RecordTable<Rec, Fields...> record(std::string_view name, Fields... fields) {
  return RecordTable<Rec, Fields...>{name, {{std::move(fields)}...}};
}

template <class E, std::size_t N>
struct EnumTable {
  using enum_type = E;
  std::string_view name;
  std::array<std::pair<std::string_view, E>, N> words;

  std::optional<E> find(std::string_view word) const {
    for (const auto& [w, value] : words) {
      if (w == word) return value;
    }
    return std::nullopt;
  }
  std::optional<std::string_view> word_of(E value) const {
    for (const auto& [w, v] : words) {
      if (v == value) return w;
    }
    return std::nullopt;
  }
};

template <class E, std::size_t N>
  requires std::is_enum_v<E>
EnumTable<E, N> enumeration(std::string_view name, const std::pair<std::string_view, E> (&words)[N]) {
  EnumTable<E, N> table{name, {}};
  for (std::size_t i = 0; i < N; ++i) table.words[i] = words[i];
  return table;
}

namespace detail {
template <class T>
struct is_record_table : std::false_type {};
template <class Rec, class... F>
struct is_record_table<RecordTable<Rec, F...>> : std::true_type {};
template <class T>
struct is_enum_table : std::false_type {};
template <class E, std::size_t N>
struct is_enum_table<EnumTable<E, N>> : std::true_type {};

template <class T>
concept described = requires { json_describe(tag_t<T>{}); };
}  // namespace detail

template <class T>
concept Record = detail::described<T> &&
                 detail::is_record_table<std::remove_cvref_t<decltype(json_describe(tag_t<T>{}))>>::value;

template <class T>
concept Enumeration = detail::described<T> &&
                      detail::is_enum_table<std::remove_cvref_t<decltype(json_describe(tag_t<T>{}))>>::value;

// The table of T, built once.
template <class T>
  requires Record<T> || Enumeration<T>
const auto& table_of() {
  static const auto table = json_describe(tag_t<T>{});
  return table;
}

}  // namespace vyn::json
