/*
 * Turns a run of calls into JSON text, appended to one string. A value call first goes through
 * before_value, which writes the comma and indentation its position needs; key does that work for
 * a member and sets a flag so that the member's value adds nothing more. A stack with one flag per
 * open container drives both. Calls must nest properly: closing a container or writing a key needs
 * one to be open. Parsed values are walked recursively through the same public calls.
 */
#include "core/json/writer.hpp"

#include <string>

namespace vyn::json {

namespace {

void append_escaped(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  for (char ch : s) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass the test below as
    // a control character.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 0xF]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

template <class J>
void write_parsed(Writer& w, const J& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
    // Binary and discarded values have no JSON form; null still fills the slot, so a key already
    // written gets its value.
    case nlohmann::json::value_t::binary: w.null(); return;
    case nlohmann::json::value_t::boolean: w.boolean(v.template get<bool>()); return;
    case nlohmann::json::value_t::number_integer: w.integer(v.template get<std::int64_t>()); return;
    case nlohmann::json::value_t::number_unsigned: w.unsigned_integer(v.template get<std::uint64_t>()); return;
    case nlohmann::json::value_t::number_float: w.number(v.template get<double>()); return;
    case nlohmann::json::value_t::string: w.string(v.template get_ref<const std::string&>()); return;
    case nlohmann::json::value_t::array:
      w.begin_array();
      for (const auto& e : v) write_parsed(w, e);
      w.end_array();
      return;
    case nlohmann::json::value_t::object:
      w.begin_object();
      for (const auto& [k, e] : v.items()) {
        w.key(k);
        write_parsed(w, e);
      }
      w.end_object();
      return;
  }
}

}  // namespace

void Writer::newline_indent() {
  out_.push_back('\n');
  out_.append(2 * has_items_.size(), ' ');
}

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // A top-level value has no siblings, so it gets no comma or line break.
  if (has_items_.empty()) return;
  if (has_items_.back()) out_.push_back(',');
  has_items_.back() = true;
  if (style_ == Style::indented) newline_indent();
}

void Writer::begin_object() {
  before_value();
  out_.push_back('{');
  // Pushed after before_value, which must mark the parent as having an item, not this new
  // container.
  has_items_.push_back(false);
}

void Writer::end_object() {
  bool had = has_items_.back();
  // Popped before indenting, so the brace lines up with the line that opened the object; an empty
  // one closes at once as {}.
  has_items_.pop_back();
  if (had && style_ == Style::indented) newline_indent();
  out_.push_back('}');
}

void Writer::begin_array() {
  before_value();
  out_.push_back('[');
  has_items_.push_back(false);
}

void Writer::end_array() {
  bool had = has_items_.back();
  has_items_.pop_back();
  if (had && style_ == Style::indented) newline_indent();
  out_.push_back(']');
}

void Writer::key(std::string_view name) {
  if (has_items_.back()) out_.push_back(',');
  has_items_.back() = true;
  if (style_ == Style::indented) newline_indent();
  append_escaped(out_, name);
  out_ += style_ == Style::indented ? ": " : ":";
  after_key_ = true;
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void Writer::integer(std::int64_t value) {
  before_value();
  out_ += std::to_string(value);
}

void Writer::unsigned_integer(std::uint64_t value) {
  before_value();
  out_ += std::to_string(value);
}

void Writer::number(double value) {
  before_value();
  // Non-finite values come back as "null", so the text stays valid JSON.
  out_ += format_double(value);
}

void Writer::number(float value) {
  before_value();
  out_ += format_float(value);
}

void Writer::string(std::string_view value) {
  before_value();
  append_escaped(out_, value);
}

void Writer::value(const nlohmann::json& value) { write_parsed(*this, value); }

void Writer::value(const nlohmann::ordered_json& value) { write_parsed(*this, value); }

}  // namespace vyn::json
