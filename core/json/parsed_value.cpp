/*
 * Describes already parsed nlohmann values in the reader's own number kinds and error words, and
 * parses a text as one whole document. The description of a numeric value goes through number_of,
 * while parsing runs a single TextSource over the value and then over whatever follows it.
 */
#include <fmt/format.h>

#include "core/json/reader.hpp"

namespace vyn::json {

namespace detail {

Number number_of(const nlohmann::json& v) {
  Number n;
  if (v.is_number_unsigned()) {
    n.kind = Number::Kind::unsigned_integer;
    n.u = v.get<std::uint64_t>();
  } else if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    // A signed 5 is stored as unsigned, just as parse_number does for text, so equal integers have
    // one kind however the library holds them.
    if (i >= 0) {
      n.kind = Number::Kind::unsigned_integer;
      n.u = static_cast<std::uint64_t>(i);
    } else {
      n.kind = Number::Kind::signed_integer;
      n.i = i;
    }
  } else {
    n.kind = Number::Kind::floating;
    n.f = v.get<double>();
  }
  return n;
}

std::string found_value(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::boolean: return found_bool(v.get<bool>());
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: return found_number(number_of(v));
    case nlohmann::json::value_t::string: return std::string(found_string);
    case nlohmann::json::value_t::array: return std::string(found_sequence);
    case nlohmann::json::value_t::object: return std::string(found_map);
    case nlohmann::json::value_t::binary: return "byte array";
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded: break;
  }
  return std::string(found_null);
}

}  // namespace detail

Result<nlohmann::json> parse(std::string_view text) {
  detail::TextSource s(text);
  auto v = s.parse_any();
  if (!v) return v;
  // parse_any stops after the first value, so in `1 2` it is this check that refuses the 2.
  if (auto st = s.end(); !st) return std::unexpected(std::move(st.error()));
  return v;
}

}  // namespace vyn::json
