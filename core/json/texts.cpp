/*
 * Builds the phrases that say why a JSON value does not fit what was wanted. found_number and
 * found_bool word the value that was met, the two struct functions word the expectation, and
 * invalid_type and invalid_value join two such phrases into one message. The functions share no
 * state and return fresh strings.
 */
#include "core/json/detail/texts.hpp"

#include <cmath>

#include <fmt/format.h>

#include "core/json/writer.hpp"

namespace vyn::json::detail {

std::string found_number(const Number& n) {
  switch (n.kind) {
    case Number::Kind::unsigned_integer: return fmt::format("integer `{}`", n.u);
    case Number::Kind::signed_integer: return fmt::format("integer `{}`", n.i);
    case Number::Kind::floating: break;
  }
  // Only a value built in code can be non-finite; text never yields one.
  if (std::isnan(n.f)) return "floating point `NaN`";
  // Handled here because format_double would give "null" for a non-finite value and hide which one
  // it was.
  if (std::isinf(n.f)) return n.f < 0 ? "floating point `-inf`" : "floating point `inf`";
  // format_double keeps one decimal on integral values, so 20.0 reads "20.0" and stays distinct
  // from the integer 20.
  return fmt::format("floating point `{}`", format_double(n.f));
}

std::string found_bool(bool b) { return fmt::format("boolean `{}`", b ? "true" : "false"); }

std::string invalid_type(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found, expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }

std::string duplicate_field(std::string_view key) { return fmt::format("duplicate field `{}`", key); }

// The word that was found is not repeated: it is string contents.
std::string unknown_variant(std::span<const std::string_view> words) {
  std::string out = "unknown variant, ";
  if (words.empty()) return out + "there are no variants";
  out += "expected ";
  if (words.size() == 1) return out + fmt::format("`{}`", words[0]);
  if (words.size() == 2) return out + fmt::format("`{}` or `{}`", words[0], words[1]);
  out += "one of ";
  // Reached with three or more words: a, b and c give "expected one of a, b, c", each word in
  // backquotes.
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("`{}`", words[i]);
  }
  return out;
}

std::string struct_expectation(std::string_view name) { return fmt::format("struct {}", name); }

std::string struct_length_expectation(std::string_view name, std::size_t fields) {
  // A count of 1 gives "with 1 element"; 0 and 2 take the plural.
  return fmt::format("struct {} with {} element{}", name, fields, fields == 1 ? "" : "s");
}

}  // namespace vyn::json::detail
