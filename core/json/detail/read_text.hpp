/*
 * Reads a C++ value of a known type straight off JSON text. read() puts a TextSource over the text
 * and calls read_text(), which picks a branch by type at compile time and calls itself again for
 * members, elements and map entries; records and enumerations go through their own helpers. They
 * share one cursor, so each step must consume exactly its own part before the next one starts.
 * Errors made without a place get the cursor's position through fix() on the way out.
 */
#pragma once

// Typed reading from text: every member type reads itself straight from the
// TextSource, so an error is placed where it was found.

#include <array>
#include <cstddef>
#include <string>
#include <tuple>
#include <utility>

#include "core/json/detail/kinds.hpp"
#include "core/json/detail/text_source.hpp"

namespace vyn::json {
namespace detail {

template <class T>
Status read_text(TextSource& s, T& out);

// Reads the members in the order of the text, then settles the fields that did not come up.
// Expects the opening brace to be consumed and leaves the closing one to read_record_text().
template <class Rec, class Table>
Status read_record_members(TextSource& s, const Table& table, Rec& out) {
  constexpr std::size_t n = Table::size;
  std::array<bool, n> seen{};
  bool first = true;
  for (;;) {
    // There are three outcomes: an error, an empty optional at the end of the object, or a key.
    auto key = s.next_key(first);
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) break;
    const std::string& name = **key;
    Status st;
    bool known = false;
    // The || fold tries the fields in table order and stops at the first match. A match returns
    // true even when its value fails to read; the failure travels in st.
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)(([&] {
         if (!table.template field<I>().matches(name)) return false;
         known = true;
         // A repeated key is refused before its value is looked at.
         if (seen[I]) {
           st = std::unexpected(Error(duplicate_field(table.template field<I>().key)));
           return true;
         }
         seen[I] = true;
         st = s.object_colon();
         if (st) st = read_text(s, out.*(table.template field<I>().member));
         return true;
       }() || ...));
    }(std::make_index_sequence<n>{});
    // An unknown key is no error, but its value must still be consumed, or the following
    // next_key() would start in the middle of this member.
    if (!known) {
      st = s.object_colon();
      if (st) st = s.ignore_value();
    }
    if (!st) return st;
  }
  // The first missing field in declaration order is the one named.
  Status missing;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)(([&] {
       if (seen[I]) return true;
       const auto& f = table.template field<I>();
       switch (f.presence) {
         case Presence::required:
           missing = std::unexpected(Error(missing_field(f.key)));
           return false;
         // An absent optional field takes its table default here, just like a defaulted one;
         // read_record_elements() is stricter.
         case Presence::optional:
         case Presence::defaulted:
           out.*(f.member) = f.default_value;
           return true;
       }
       return true;
     }() && ...));
  }(std::make_index_sequence<n>{});
  return missing;
}

template <class Rec, class Table>
Status read_record_elements(TextSource& s, const Table& table, Rec& out) {
  constexpr std::size_t n = Table::size;
  bool first = true;
  bool ended = false;
  Status st;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)(([&] {
       const auto& f = table.template field<I>();
       if (!ended) {
         auto more = s.next_element(first);
         if (!more) {
           st = std::unexpected(std::move(more.error()));
           return false;
         }
         if (*more) {
           st = read_text(s, out.*(f.member));
           return bool(st);
         }
         ended = true;
       }
       // Only a defaulted field may be missing from a short array; an optional one needs an
       // explicit null. With three fields without defaults and the text [7], field 0 gets 7 and
       // field 1 fails with length 1.
       if (f.presence == Presence::defaulted) {
         out.*(f.member) = f.default_value;
         return true;
       }
       st = std::unexpected(Error(invalid_length(I, struct_length_expectation(table.name, n))));
       return false;
     }() && ...));
  }(std::make_index_sequence<n>{});
  return st;
}

template <class T>
Status read_record_text(TextSource& s, T& out) {
  const auto& table = table_of<T>();
  auto c = s.peek_ws();
  if (!c) return std::unexpected(s.peek_error("EOF while parsing a value"));
  Status st;
  if (*c == '[' || *c == '{') {
    // The leave() below also runs after a failed read, because the helpers hand their status back
    // to this point instead of ending the whole read themselves.
    if (auto depth = s.enter(); !depth) return depth;
    s.eat();
    st = *c == '[' ? read_record_elements(s, table, out) : read_record_members(s, table, out);
    s.leave();
    // The closing bracket is looked at even after a failure: an error without a
    // place is placed after it.
    Status end = *c == '[' ? s.end_seq() : s.end_map();
    // The earlier error wins; the one from the closing bracket counts only if the contents were
    // read well.
    if (st) st = std::move(end);
  } else {
    st = std::unexpected(s.invalid_type(struct_expectation(table.name)));
  }
  if (!st) return std::unexpected(s.fix(std::move(st.error())));
  return {};
}

template <class T>
Result<T> read_enum_word(TextSource& s) {
  const auto& table = table_of<T>();
  // At the opening quote.
  s.eat();
  auto word = s.parse_string();
  if (!word) return std::unexpected(std::move(word.error()));
  if (auto v = table.find(*word)) return *v;
  // unknown_variant() takes a span of plain words while the table holds pairs, so the first halves
  // are gathered here.
  std::array<std::string_view, std::tuple_size_v<decltype(table.words)>> words{};
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = table.words[i].first;
  return std::unexpected(s.fix(Error(unknown_variant(words))));
}

// Accepts "red" and {"red": null} as the same word. out is written only once the whole form has
// been read, so a failure leaves it as it was.
template <class T>
Status read_enum_text(TextSource& s, T& out) {
  auto c = s.peek_ws();
  if (!c) return std::unexpected(s.peek_error("EOF while parsing a value"));
  if (*c == '"') {
    auto v = read_enum_word<T>(s);
    if (!v) return std::unexpected(std::move(v.error()));
    out = *v;
    return {};
  }
  if (*c != '{') return std::unexpected(s.peek_error("expected value"));
  // The word as the only key of an object, with null as its value.
  if (auto depth = s.enter(); !depth) return depth;
  s.eat();
  auto k = s.peek_ws();
  if (!k) return std::unexpected(s.peek_error("EOF while parsing a value"));
  // read_enum_word() eats one byte as the opening quote without looking at it, so the quote has to
  // be checked before the call.
  if (*k != '"') return std::unexpected(s.invalid_type("variant identifier"));
  auto v = read_enum_word<T>(s);
  if (!v) return std::unexpected(std::move(v.error()));
  if (auto colon = s.object_colon(); !colon) return colon;
  auto u = s.peek_ws();
  if (!u) return std::unexpected(s.peek_error("EOF while parsing a value"));
  if (*u != 'n') return std::unexpected(s.invalid_type("unit"));
  s.eat();
  if (auto id = s.parse_ident("ull"); !id) return id;
  s.leave();
  auto close = s.peek_ws();
  if (!close) return std::unexpected(s.error("EOF while parsing an object"));
  // This also refuses a second member: in {"a": null, "b": null} the comma stands where the brace
  // must be.
  if (*close != '}') return std::unexpected(s.error("expected value"));
  s.eat();
  out = *v;
  return {};
}

template <class T>
Status read_text(TextSource& s, T& out) {
  if constexpr (is_optional_v<T>) {
    auto c = s.peek_ws();
    // At the end of the text c is empty and compares unequal to 'n', so the read of the inner type
    // reports the end. A word starting with n is taken for null, and parse_ident() checks the rest
    // of it.
    if (c == 'n') {
      s.eat();
      if (auto id = s.parse_ident("ull"); !id) return id;
      out.reset();
      return {};
    }
    // Read into a separate value, so a failure leaves out as it was.
    typename T::value_type inner{};
    if (auto st = read_text(s, inner); !st) return st;
    out = std::move(inner);
    return {};
  } else if constexpr (Record<T>) {
    return read_record_text(s, out);
  } else if constexpr (Enumeration<T>) {
    return read_enum_text(s, out);
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    auto v = s.parse_any();
    if (!v) return std::unexpected(std::move(v.error()));
    out = std::move(*v);
    return {};
  } else {
    auto c = s.peek_ws();
    if (!c) return std::unexpected(s.peek_error("EOF while parsing a value"));
    Status st;
    if constexpr (std::is_same_v<T, bool>) {
      if (*c == 't' || *c == 'f') {
        s.eat();
        st = s.parse_ident(*c == 't' ? "rue" : "alse");
        if (st) out = *c == 't';
      } else {
        st = std::unexpected(s.invalid_type(expecting<T>()));
      }
    } else if constexpr (std::is_same_v<T, std::string>) {
      if (*c == '"') {
        s.eat();
        auto str = s.parse_string();
        if (str) out = std::move(*str);
        else st = std::unexpected(std::move(str.error()));
      } else {
        st = std::unexpected(s.invalid_type(expecting<T>()));
      }
    } else if constexpr (Integer<T> || std::is_floating_point_v<T>) {
      // A JSON number starts with a minus sign or a digit, so +5 and .5 get the type error.
      if (*c == '-' || (*c >= '0' && *c <= '9')) {
        auto num = s.parse_number();
        if (!num) return std::unexpected(std::move(num.error()));
        if constexpr (Integer<T>) {
          // The number is already consumed at this point, so a range error, such as 300 for
          // std::uint8_t, is placed after it by the fix() at the end.
          auto v = integer_from<T>(*num);
          if (v) out = *v;
          else st = std::unexpected(std::move(v.error()));
        } else {
          out = float_from<T>(*num);
        }
      } else {
        st = std::unexpected(s.invalid_type(expecting<T>()));
      }
    } else if constexpr (is_vector<T>::value) {
      if (*c == '[') {
        if (auto depth = s.enter(); !depth) return depth;
        s.eat();
        // Earlier contents are dropped here, and a failure further on leaves the elements read so
        // far in out.
        out.clear();
        bool first = true;
        for (;;) {
          auto more = s.next_element(first);
          if (!more) {
            st = std::unexpected(std::move(more.error()));
            break;
          }
          if (!*more) break;
          typename T::value_type item{};
          st = read_text(s, item);
          if (!st) break;
          out.push_back(std::move(item));
        }
        // Reached after a failed element too, so the depth taken by enter() is given back on both
        // paths.
        s.leave();
        Status end = s.end_seq();
        if (st) st = std::move(end);
      } else {
        st = std::unexpected(s.invalid_type(expecting<T>()));
      }
    } else if constexpr (is_string_map<T>::value) {
      if (*c == '{') {
        if (auto depth = s.enter(); !depth) return depth;
        s.eat();
        out.clear();
        bool first = true;
        for (;;) {
          auto key = s.next_key(first);
          if (!key) {
            st = std::unexpected(std::move(key.error()));
            break;
          }
          if (!*key) break;
          st = s.object_colon();
          if (!st) break;
          typename T::mapped_type item{};
          st = read_text(s, item);
          if (!st) break;
          // A name given twice keeps its later entry.
          out.insert_or_assign(std::move(**key), std::move(item));
        }
        s.leave();
        Status end = s.end_map();
        if (st) st = std::move(end);
      } else {
        st = std::unexpected(s.invalid_type(expecting<T>()));
      }
    } else {
      static_assert(sizeof(T) == 0, "type not supported by the JSON reader");
    }
    // fix() fills in a place only where there is none, so an error from a nested value keeps the
    // position where it arose.
    if (!st) return std::unexpected(s.fix(std::move(st.error())));
    return {};
  }
}

}  // namespace detail

template <class T>
Result<T> read(std::string_view text) {
  detail::TextSource s(text);
  T out{};
  if (auto st = detail::read_text(s, out); !st) return std::unexpected(std::move(st.error()));
  // The text must hold exactly one value: for "1 2" the first number reads well, and the check
  // here then refuses the rest.
  if (auto st = s.end(); !st) return std::unexpected(std::move(st.error()));
  return out;
}

}  // namespace vyn::json
