#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <utility>

namespace vyn::json {

// A failed read or write. The text never quotes string contents found in the
// input (they may hold secrets that end up in logs); it names the JSON kind and,
// for numbers, the value.
class Error {
 public:
  explicit Error(std::string text, std::size_t line = 0, std::size_t column = 0)
      : text_(std::move(text)), line_(line), column_(column) {}

  // The message without a position, e.g. "missing field `username`".
  const std::string& text() const { return text_; }
  // 1-based line; 0 when the error carries no place (read from a parsed value).
  std::size_t line() const { return line_; }
  // Bytes since the start of the line up to where reading stopped.
  std::size_t column() const { return column_; }

  // The full text: text(), followed by " at line L column C" when a line is known.
  std::string message() const;

  bool has_position() const { return line_ != 0; }
  void set_position(std::size_t line, std::size_t column) {
    line_ = line;
    column_ = column;
  }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string text_;
  std::size_t line_;
  std::size_t column_;
};

template <class T>
using Result = std::expected<T, Error>;

}  // namespace vyn::json
