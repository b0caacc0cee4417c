/*
 * Reads JSON text through one cursor, index_, which the methods share and move forward. A caller
 * looks at a byte with peek_ws, consumes the opening quote or first letter, and lets the matching
 * method take the rest; numbers instead start at their first character. Values are either built by
 * parse_any or checked and dropped by ignore_value. Arrays and objects are stepped through with
 * next_element or next_key and closed with end_seq or end_map. Errors take their place from the
 * cursor, so consuming a byte before or after a failure changes the reported column.
 */
#include "core/json/detail/text_source.hpp"

#include "core/runtime/ascii_text.hpp"
#include "core/runtime/utf8.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace vyn::json::detail {

namespace {

// Independent of the locale. The '\0' that peek_or_null gives at the end of the text is no digit,
// so digit loops stop there.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Writes one code point as one to four bytes: 0x20AC becomes E2 82 AC. Surrogates are not filtered
// here; parse_escape rules them out before it calls.
void push_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

std::optional<char> TextSource::peek() const {
  if (index_ < text_.size()) return text_[index_];
  return std::nullopt;
}

std::optional<char> TextSource::next() {
  if (index_ < text_.size()) return text_[index_++];
  return std::nullopt;
}

// The end of the text and a real NUL byte look the same here. Where they must be told apart, use
// peek().
char TextSource::peek_or_null() const { return index_ < text_.size() ? text_[index_] : '\0'; }

char TextSource::next_or_null() { return index_ < text_.size() ? text_[index_++] : '\0'; }

// Leaves the cursor on the byte it returns, so the caller still has to consume it.
std::optional<char> TextSource::peek_ws() {
  while (index_ < text_.size()) {
    char c = text_[index_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
    ++index_;
  }
  return std::nullopt;
}

Error TextSource::position_error(std::string text, std::size_t index) const {
  std::string_view before = text_.substr(0, index);
  std::size_t line_start = before.rfind('\n');
  line_start = line_start == std::string_view::npos ? 0 : line_start + 1;
  std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.begin() + line_start, '\n'));
  return Error(std::move(text), line, index - line_start);
}

Error TextSource::error(std::string text) const { return position_error(std::move(text), index_); }

// Places the error just past the byte being looked at, as if it had been consumed, but leaves the
// cursor alone. At the end of the text there is no such byte, and the minimum keeps the index at
// the size.
Error TextSource::peek_error(std::string text) const {
  return position_error(std::move(text), std::min(text_.size(), index_ + 1));
}

// Fills in a position only where there is none, so the place of an inner failure survives while
// the error passes out through the enclosing arrays and objects.
Error TextSource::fix(Error e) const {
  if (e.has_position()) return e;
  return error(e.text());
}

Status TextSource::enter() {
  // The decrement comes first, so a budget of N admits N - 1 open levels and the next one fails.
  // Each successful call needs a matching leave().
  if (--remaining_depth_ == 0) return std::unexpected(peek_error("recursion limit exceeded"));
  return {};
}

// The caller has consumed the first letter. A wrong byte is consumed before the error is made, so
// `nux` fails at column 3. What follows the word is not looked at: in `nullx` the x is left for
// the next step to refuse.
Status TextSource::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    auto c = next();
    if (!c) return std::unexpected(error("EOF while parsing a value"));
    if (*c != expected) return std::unexpected(error("expected ident"));
  }
  return {};
}

Result<std::uint16_t> TextSource::decode_hex_escape() {
  // With fewer than four bytes left this is an end-of-input error whatever those bytes are, and
  // the cursor moves to the end so that the error is placed there.
  if (text_.size() - index_ < 4) {
    index_ = text_.size();
    return std::unexpected(error("EOF while parsing a string"));
  }
  int value = 0;
  bool ok = true;
  // A bad digit is only noted, because the error is placed after the whole group of four. For
  // `00e9` the value goes 0, 0, 14, 233; a bad digit counts as 0 in a sum that is then thrown
  // away.
  for (int i = 0; i < 4; ++i) {
    int h = runtime::hex_digit_value(text_[index_ + i]);
    if (h < 0) ok = false;
    value = value * 16 + std::max(h, 0);
  }
  index_ += 4;
  if (!ok) return std::unexpected(error("invalid escape"));
  return static_cast<std::uint16_t>(value);
}

// After the backslash.
Status TextSource::parse_escape(std::string& out, bool validate) {
  auto c = next();
  if (!c) return std::unexpected(error("EOF while parsing a string"));
  switch (*c) {
    case '"': out.push_back('"'); return {};
    case '\\': out.push_back('\\'); return {};
    case '/': out.push_back('/'); return {};
    case 'b': out.push_back('\b'); return {};
    case 'f': out.push_back('\f'); return {};
    case 'n': out.push_back('\n'); return {};
    case 'r': out.push_back('\r'); return {};
    case 't': out.push_back('\t'); return {};
    case 'u': break;
    default: return std::unexpected(error("invalid escape"));
  }
  auto first = decode_hex_escape();
  if (!first) return std::unexpected(std::move(first.error()));
  std::uint32_t n = *first;
  if (!validate) return {};
  if (n >= 0xDC00 && n <= 0xDFFF) return std::unexpected(error("lone leading surrogate in hex escape"));
  if (n < 0xD800 || n > 0xDBFF) {
    push_utf8(out, n);
    return {};
  }
  // A leading surrogate must be followed by an escaped trailing one.
  for (char expected : {'\\', 'u'}) {
    if (index_ >= text_.size()) return std::unexpected(error("EOF while parsing a string"));
    bool match = text_[index_] == expected;
    ++index_;
    if (!match) return std::unexpected(error("unexpected end of hex escape"));
  }
  auto second = decode_hex_escape();
  if (!second) return std::unexpected(std::move(second.error()));
  if (*second < 0xDC00 || *second > 0xDFFF) return std::unexpected(error("lone leading surrogate in hex escape"));
  push_utf8(out, (((n - 0xD800) << 10) | (*second - 0xDC00u)) + 0x10000);
  return {};
}

Result<std::string> TextSource::parse_string() {
  std::string out;
  // The first byte not yet copied to out. Stretches without escapes are appended in one piece when
  // a quote or a backslash ends them.
  std::size_t start = index_;
  for (;;) {
    while (index_ < text_.size()) {
      // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass for control
      // characters without this cast.
      auto c = static_cast<unsigned char>(text_[index_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++index_;
    }
    if (index_ == text_.size()) return std::unexpected(error("EOF while parsing a string"));
    char c = text_[index_];
    if (c == '"') {
      out.append(text_.substr(start, index_ - start));
      ++index_;
      // Checked once on the finished string, after the closing quote is consumed, so the error
      // points past the string and not at the bad byte.
      if (!runtime::is_valid_utf8(out)) return std::unexpected(error("invalid unicode code point"));
      return out;
    }
    if (c == '\\') {
      out.append(text_.substr(start, index_ - start));
      ++index_;
      if (auto st = parse_escape(out, true); !st) return std::unexpected(std::move(st.error()));
      // The escape is already in out in decoded form; moving start past it keeps its raw
      // characters from being copied too.
      start = index_;
      continue;
    }
    ++index_;
    return std::unexpected(error("control character (\\u0000-\\u001F) found while parsing a string"));
  }
}

// Finds the end of a string by the same scan as parse_string but keeps nothing. It accepts more:
// neither UTF-8 nor the pairing of surrogates is checked.
Status TextSource::ignore_string() {
  for (;;) {
    while (index_ < text_.size()) {
      auto c = static_cast<unsigned char>(text_[index_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++index_;
    }
    if (index_ == text_.size()) return std::unexpected(error("EOF while parsing a string"));
    char c = text_[index_];
    if (c == '"') {
      ++index_;
      return {};
    }
    if (c == '\\') {
      ++index_;
      std::string scratch;
      if (auto st = parse_escape(scratch, false); !st) return st;
      continue;
    }
    ++index_;
    return std::unexpected(error("control character (\\u0000-\\u001F) found while parsing a string"));
  }
}

// Converts the bytes from start to the cursor, whose grammar parse_number has already checked. The
// copy is needed because strtod wants a terminated string and text_ is only a view.
Result<double> TextSource::parse_float_text(std::size_t start) {
  std::string digits(text_.substr(start, index_ - start));
  errno = 0;
  double value = std::strtod(digits.c_str(), nullptr);
  // `1e999` becomes infinity and is refused, while a number too small for a double, such as
  // `1e-999`, is accepted as zero or a tiny value.
  if (std::isinf(value)) return std::unexpected(error("number out of range"));
  return value;
}

// At '-' or a digit. Integers that fit 64 bits stay integers; everything else,
// fractions and exponents included, becomes a double.
Result<Number> TextSource::parse_number() {
  // Kept so that parse_float_text can convert the same characters again, sign included, once the
  // number turns out not to be an integer.
  std::size_t start = index_;
  bool positive = true;
  if (peek_or_null() == '-') {
    positive = false;
    eat();
  }
  auto first = next();
  if (!first) return std::unexpected(error("EOF while parsing a value"));
  bool overflow = false;
  std::uint64_t significand = 0;
  if (*first == '0') {
    // Refuses `01` here; otherwise the 0 would be taken as a complete number and the 1 left over.
    if (is_digit(peek_or_null())) return std::unexpected(peek_error("invalid number"));
  } else if (*first >= '1' && *first <= '9') {
    significand = static_cast<std::uint64_t>(*first - '0');
    while (is_digit(peek_or_null())) {
      auto digit = static_cast<std::uint64_t>(peek_or_null() - '0');
      // Tested before multiplying, so the sum cannot wrap. After 1844674407370955161 a 5 still
      // fits, giving the 64-bit maximum, but for a 6 the limit drops to 1844674407370955160 and
      // overflow is set. Later digits are still consumed, and the number is then converted from
      // its text as a double.
      if (significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) overflow = true;
      else significand = significand * 10 + digit;
      eat();
    }
  } else {
    return std::unexpected(error("invalid number"));
  }
  bool is_float = overflow;
  if (peek_or_null() == '.') {
    is_float = true;
    eat();
    bool digit = false;
    while (is_digit(peek_or_null())) {
      eat();
      digit = true;
    }
    if (!digit) {
      // `1.` at the end of the text is unfinished input, while `1.x` is a malformed number. peek()
      // tells them apart even if the next byte is NUL.
      if (peek()) return std::unexpected(peek_error("invalid number"));
      return std::unexpected(peek_error("EOF while parsing a value"));
    }
  }
  if (peek_or_null() == 'e' || peek_or_null() == 'E') {
    is_float = true;
    eat();
    if (peek_or_null() == '+' || peek_or_null() == '-') eat();
    auto d = next();
    if (!d) return std::unexpected(error("EOF while parsing a value"));
    if (!is_digit(*d)) return std::unexpected(error("invalid number"));
    while (is_digit(peek_or_null())) eat();
  }
  Number n;
  if (!is_float) {
    if (positive) {
      n.kind = Number::Kind::unsigned_integer;
      n.u = significand;
      return n;
    }
    // -0 and magnitudes beyond i64 are doubles.
    if (significand != 0 && significand <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
      n.kind = Number::Kind::signed_integer;
      // The magnitude 9223372036854775808 has no positive int64_t form, so it maps straight to the
      // minimum; smaller ones can be converted and then negated.
      n.i = significand == static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1
                ? std::numeric_limits<std::int64_t>::min()
                : -static_cast<std::int64_t>(significand);
      return n;
    }
  }
  auto f = parse_float_text(start);
  if (!f) return std::unexpected(std::move(f.error()));
  n.kind = Number::Kind::floating;
  n.f = *f;
  return n;
}

// Walks the grammar of parse_number without computing a value, so there is no range check: `1e999`
// is accepted here and refused there.
Status TextSource::ignore_number() {
  if (peek_or_null() == '-') eat();
  char first = next_or_null();
  if (first == '0') {
    if (is_digit(peek_or_null())) return std::unexpected(peek_error("invalid number"));
  } else if (first >= '1' && first <= '9') {
    while (is_digit(peek_or_null())) eat();
  } else {
    return std::unexpected(error("invalid number"));
  }
  if (peek_or_null() == '.') {
    eat();
    bool digit = false;
    while (is_digit(peek_or_null())) {
      eat();
      digit = true;
    }
    if (!digit) return std::unexpected(peek_error("invalid number"));
  }
  if (peek_or_null() == 'e' || peek_or_null() == 'E') {
    eat();
    if (peek_or_null() == '+' || peek_or_null() == '-') eat();
    if (!is_digit(next_or_null())) return std::unexpected(error("invalid number"));
    while (is_digit(peek_or_null())) eat();
  }
  return {};
}

// Iterative, so that a deeply nested unknown member cannot exhaust the stack;
// the open brackets are kept in a string.
Status TextSource::ignore_value() {
  // The innermost open bracket is in enclosing and the outer ones are in frames, outermost first.
  // Each turn reads one value or opening bracket, closes the brackets that follow, and takes the
  // comma and, in an object, the next key. In `[[1],2]` the second bracket pushes the first into
  // frames; the one after the 1 pops it again, and the last finds frames empty and ends the value.
  std::string frames;
  std::optional<char> enclosing;
  for (;;) {
    auto c = peek_ws();
    if (!c) return std::unexpected(peek_error("EOF while parsing a value"));
    std::optional<char> frame;
    switch (*c) {
      case 'n':
        eat();
        if (auto st = parse_ident("ull"); !st) return st;
        break;
      case 't':
        eat();
        if (auto st = parse_ident("rue"); !st) return st;
        break;
      case 'f':
        eat();
        if (auto st = parse_ident("alse"); !st) return st;
        break;
      case '"':
        eat();
        if (auto st = ignore_string(); !st) return st;
        break;
      case '[':
      case '{':
        // The bracket that was innermost becomes an outer one. It has to be saved before the new
        // bracket takes its place.
        if (enclosing) frames.push_back(*enclosing);
        enclosing.reset();
        eat();
        frame = *c;
        break;
      default:
        if (*c == '-' || is_digit(*c)) {
          if (auto st = ignore_number(); !st) return st;
          break;
        }
        return std::unexpected(peek_error("expected value"));
    }

    bool accept_comma;
    char current;
    if (frame) {
      // Right after an opening bracket there is nothing to separate, so a comma is not taken as a
      // separator and falls through to the value or key check, which refuses it.
      accept_comma = false;
      current = *frame;
    } else if (enclosing) {
      accept_comma = true;
      current = *enclosing;
      enclosing.reset();
    } else if (!frames.empty()) {
      accept_comma = true;
      current = frames.back();
      frames.pop_back();
    } else {
      // A scalar with no bracket open is the whole value.
      return {};
    }

    for (;;) {
      auto p = peek_ws();
      // At the end of the text p is empty and equals no character, so it passes this test and the
      // closing one and reaches the end-of-input error.
      if (p == ',' && accept_comma) {
        eat();
        break;
      }
      bool closes = (p == ']' && current == '[') || (p == '}' && current == '{');
      if (!closes) {
        if (!p) {
          return std::unexpected(
              peek_error(current == '[' ? "EOF while parsing a list" : "EOF while parsing an object"));
        }
        if (accept_comma) {
          return std::unexpected(peek_error(current == '[' ? "expected `,` or `]`" : "expected `,` or `}`"));
        }
        break;
      }
      eat();
      // A closed container is itself a finished value of its parent, so the loop goes on with the
      // parent's bracket, and a comma is now allowed. This is how `]]}` closes in one run.
      if (frames.empty()) return {};
      current = frames.back();
      frames.pop_back();
      accept_comma = true;
    }

    // A member's key and colon are taken here, both for the first member and after a comma, so
    // that the outer loop always starts at a value. After a trailing comma the closing brace is
    // met here and fails as a key.
    if (current == '{') {
      auto k = peek_ws();
      if (!k) return std::unexpected(peek_error("EOF while parsing an object"));
      if (*k != '"') return std::unexpected(peek_error("key must be a string"));
      eat();
      if (auto st = ignore_string(); !st) return st;
      auto colon = peek_ws();
      if (!colon) return std::unexpected(peek_error("EOF while parsing an object"));
      if (*colon != ':') return std::unexpected(peek_error("expected `:`"));
      eat();
    }
    enclosing = current;
  }
}

// Builds the error for a value of the wrong kind at the cursor, where whitespace must already be
// skipped. Scalars are consumed first, so the column lies after them and a malformed one reports
// its own syntax error instead. Arrays and objects are named by their opening bracket, which stays
// unread.
Error TextSource::invalid_type(std::string_view expected) {
  char c = peek_or_null();
  std::string found;
  switch (c) {
    case 'n':
      eat();
      if (auto st = parse_ident("ull"); !st) return st.error();
      found = found_null;
      break;
    case 't':
    case 'f':
      eat();
      if (auto st = parse_ident(c == 't' ? "rue" : "alse"); !st) return st.error();
      found = found_bool(c == 't');
      break;
    case '"': {
      eat();
      auto s = parse_string();
      if (!s) return s.error();
      found = found_string;
      break;
    }
    case '[': found = found_sequence; break;
    case '{': found = found_map; break;
    default:
      if (c == '-' || is_digit(c)) {
        auto n = parse_number();
        if (!n) return n.error();
        found = found_number(*n);
        break;
      }
      return peek_error("expected value");
  }
  // The qualified name is needed: inside this method a plain invalid_type would find the member
  // and hide the function that builds the text.
  return error(detail::invalid_type(found, expected));
}

// True leaves the cursor at the next element, false leaves it on the closing bracket for end_seq.
// The caller starts with first set to true and passes the same variable each time. In `[,1]` the
// comma is returned as if it began an element, and the value parser then refuses it.
Result<bool> TextSource::next_element(bool& first) {
  auto c = peek_ws();
  std::optional<char> p;
  if (!c) return std::unexpected(peek_error("EOF while parsing a list"));
  if (*c == ']') return false;
  if (*c == ',' && !first) {
    eat();
    p = peek_ws();
  } else if (first) {
    first = false;
    p = c;
  } else {
    return std::unexpected(peek_error("expected `,` or `]`"));
  }
  if (!p) return std::unexpected(peek_error("EOF while parsing a value"));
  // Only a comma can lead here, as in `[1,]`, because a bracket without one has already returned
  // false.
  if (*p == ']') return std::unexpected(peek_error("trailing comma"));
  return true;
}

// Steps like next_element but also consumes the key, so object_colon must come next.
Result<std::optional<std::string>> TextSource::next_key(bool& first) {
  auto c = peek_ws();
  std::optional<char> p;
  if (!c) return std::unexpected(peek_error("EOF while parsing an object"));
  // No key at all means the closing brace, left for end_map. A key that is the empty string is a
  // present optional and still a member.
  if (*c == '}') return std::optional<std::string>();
  if (*c == ',' && !first) {
    eat();
    p = peek_ws();
  } else if (first) {
    first = false;
    p = c;
  } else {
    return std::unexpected(peek_error("expected `,` or `}`"));
  }
  if (!p) return std::unexpected(peek_error("EOF while parsing a value"));
  if (*p == '}') return std::unexpected(peek_error("trailing comma"));
  if (*p != '"') return std::unexpected(peek_error("key must be a string"));
  eat();
  auto key = parse_string();
  if (!key) return std::unexpected(std::move(key.error()));
  return std::optional<std::string>(std::move(*key));
}

Status TextSource::object_colon() {
  auto c = peek_ws();
  if (!c) return std::unexpected(peek_error("EOF while parsing an object"));
  if (*c != ':') return std::unexpected(peek_error("expected `:`"));
  eat();
  return {};
}

Status TextSource::end_seq() {
  auto c = peek_ws();
  if (!c) return std::unexpected(peek_error("EOF while parsing a list"));
  if (*c == ']') {
    eat();
    return {};
  }
  if (*c == ',') {
    eat();
    // Reads past the comma to tell `,]` from a further element, which is reported as trailing
    // characters.
    if (peek_ws() == ']') return std::unexpected(peek_error("trailing comma"));
  }
  return std::unexpected(peek_error("trailing characters"));
}

Status TextSource::end_map() {
  auto c = peek_ws();
  if (!c) return std::unexpected(peek_error("EOF while parsing an object"));
  if (*c == '}') {
    eat();
    return {};
  }
  if (*c == ',') return std::unexpected(peek_error("trailing comma"));
  return std::unexpected(peek_error("trailing characters"));
}

Status TextSource::end() {
  if (peek_ws()) return std::unexpected(peek_error("trailing characters"));
  return {};
}

// Calls itself for each element and member, so the stack grows with the nesting; enter() limits
// that depth.
Result<nlohmann::json> TextSource::parse_any() {
  auto c = peek_ws();
  if (!c) return std::unexpected(peek_error("EOF while parsing a value"));
  Result<nlohmann::json> out;
  switch (*c) {
    case 'n':
      eat();
      if (auto st = parse_ident("ull"); !st) return std::unexpected(std::move(st.error()));
      return nlohmann::json(nullptr);
    case 't':
    case 'f':
      eat();
      if (auto st = parse_ident(*c == 't' ? "rue" : "alse"); !st) return std::unexpected(std::move(st.error()));
      return nlohmann::json(*c == 't');
    case '"': {
      eat();
      auto s = parse_string();
      if (!s) return std::unexpected(std::move(s.error()));
      return nlohmann::json(std::move(*s));
    }
    case '[': {
      // Runs before the bracket is consumed, because peek_error already counts the byte at the
      // cursor.
      if (auto depth = enter(); !depth) return std::unexpected(std::move(depth.error()));
      eat();
      nlohmann::json array = nlohmann::json::array();
      bool first = true;
      Status st;
      for (;;) {
        auto more = next_element(first);
        if (!more) {
          // Kept and not returned at once, so that leave() below gives the level back after a
          // failure too.
          st = std::unexpected(std::move(more.error()));
          break;
        }
        if (!*more) break;
        auto item = parse_any();
        if (!item) {
          st = std::unexpected(std::move(item.error()));
          break;
        }
        array.push_back(std::move(*item));
      }
      leave();
      Status end = end_seq();
      // end_seq runs even when an element failed, but its result counts only if none did; the
      // first error is the one reported.
      if (st) st = std::move(end);
      if (!st) return std::unexpected(fix(std::move(st.error())));
      return array;
    }
    case '{': {
      if (auto depth = enter(); !depth) return std::unexpected(std::move(depth.error()));
      eat();
      nlohmann::json object = nlohmann::json::object();
      bool first = true;
      Status st;
      for (;;) {
        auto key = next_key(first);
        if (!key) {
          st = std::unexpected(std::move(key.error()));
          break;
        }
        // The brace is still unread here, and end_map consumes it after the loop.
        if (!*key) break;
        st = object_colon();
        if (!st) break;
        auto item = parse_any();
        if (!item) {
          st = std::unexpected(std::move(item.error()));
          break;
        }
        // A repeated key keeps its last value.
        object[std::move(**key)] = std::move(*item);
      }
      leave();
      Status end = end_map();
      if (st) st = std::move(end);
      if (!st) return std::unexpected(fix(std::move(st.error())));
      return object;
    }
    default:
      if (*c == '-' || is_digit(*c)) {
        auto n = parse_number();
        if (!n) return std::unexpected(std::move(n.error()));
        // Each kind goes to its own constructor, so 18446744073709551615 stays an exact integer
        // and is not rounded through a double.
        switch (n->kind) {
          case Number::Kind::unsigned_integer: return nlohmann::json(n->u);
          case Number::Kind::signed_integer: return nlohmann::json(n->i);
          case Number::Kind::floating: return nlohmann::json(n->f);
        }
      }
      return std::unexpected(peek_error("expected value"));
  }
}

}  // namespace vyn::json::detail
