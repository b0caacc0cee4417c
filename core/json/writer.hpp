#pragma once

// Exact JSON writer. Keys come in declaration order; an absent std::optional is
// written as null unless its field is omitted_when_absent(). Doubles and floats
// are written in their shortest round-trip form with an integral value keeping
// one decimal ("20.0"), floats as 32-bit values (0.1f is "0.1"); non-finite
// numbers are written as null. Strings escape '"', '\\' and control characters
// only.
//
//   indented: two spaces per level, "key": value, empty containers as {} and [].
//   compact:  no white space at all.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/record.hpp"

namespace vyn::json {

enum class Style { compact, indented };

// Builds one JSON text member by member, for documents that are not a declared
// record (reports with computed members). Commas and indentation are its own.
class Writer {
 public:
  explicit Writer(Style style) : style_(style) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // Starts a member of the current object; the next value call gives its value.
  void key(std::string_view name);

  void null();
  void boolean(bool value);
  void integer(std::int64_t value);
  void unsigned_integer(std::uint64_t value);
  void number(double value);
  void number(float value);
  void string(std::string_view value);
  // Any parsed value, objects in their own key order.
  void value(const nlohmann::json& value);
  void value(const nlohmann::ordered_json& value);

  const std::string& text() const { return out_; }
  std::string take() && { return std::move(out_); }

 private:
  void before_value();
  void newline_indent();

  Style style_;
  std::string out_;
  // One entry per open container: whether it has a member yet.
  std::vector<bool> has_items_;
  bool after_key_ = false;
};

// Appends any supported value (record, enumeration, scalar, container) to w.
template <class T>
void write_to(Writer& w, const T& value);

template <class T>
std::string write(const T& value, Style style) {
  Writer w(style);
  write_to(w, value);
  return std::move(w).take();
}

// Shortest round-trip text of a number as this writer puts it ("20.0", "0.1",
// "1e-7"); non-finite values give "null".
std::string format_double(double value);
std::string format_float(float value);

}  // namespace vyn::json

#include "core/json/detail/write_value.hpp"
