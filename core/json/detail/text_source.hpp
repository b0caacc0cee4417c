#pragma once

// Pull reader over JSON text that knows where it is. Positions follow the usual
// convention of strict readers: line counted from 1, column = bytes since the last
// line feed. error() places an error after what has been consumed, peek_error()
// on the byte looked at.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/json/detail/texts.hpp"
#include "core/json/error.hpp"

namespace vyn::json::detail {

using Status = std::expected<void, Error>;

class TextSource {
 public:
  explicit TextSource(std::string_view text) : text_(text) {}

  // Skips whitespace; gives the next byte, or nothing at the end of the text.
  std::optional<char> peek_ws();
  void eat() { ++index_; }

  Error error(std::string text) const;
  Error peek_error(std::string text) const;
  // Gives an error without a place the current place.
  Error fix(Error e) const;

  // After the opening quote: the unescaped string, closing quote consumed.
  Result<std::string> parse_string();
  // At '-' or a digit.
  Result<Number> parse_number();
  // After the first letter of null/true/false: the rest of the word.
  Status parse_ident(std::string_view rest);
  // Skips one well-formed value of any kind, without a depth limit.
  Status ignore_value();
  // The type error for the value ahead; consumes it when it is a scalar.
  Error invalid_type(std::string_view expected);

  // Nesting guard for the typed reader and parse(): 128 levels.
  Status enter();
  void leave() { ++remaining_depth_; }

  // Element and member walking. `first` is the container's own flag.
  Result<bool> next_element(bool& first);
  Result<std::optional<std::string>> next_key(bool& first);
  Status object_colon();
  Status end_seq();
  Status end_map();
  // Only whitespace may remain.
  Status end();

  // Any value as a document; a repeated key keeps its last value.
  Result<nlohmann::json> parse_any();

 private:
  std::optional<char> peek() const;
  std::optional<char> next();
  char peek_or_null() const;
  char next_or_null();
  Error position_error(std::string text, std::size_t index) const;
  Status parse_escape(std::string& out, bool validate);
  Result<std::uint16_t> decode_hex_escape();
  Status ignore_string();
  Status ignore_number();
  Result<double> parse_float_text(std::size_t start);

  std::string_view text_;
  std::size_t index_ = 0;
  int remaining_depth_ = 128;
};

}  // namespace vyn::json::detail
