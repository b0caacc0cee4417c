#pragma once

#include "core/runtime/utf8.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vyn::sip {

using runtime::is_valid_utf8;

// The bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Position of the first Unicode white-space character, or npos.
std::size_t find_unicode_whitespace(std::string_view text);

// Every leading and every trailing double quote removed; inner ones and backslash
// escapes stay.
std::string_view trim_quotes(std::string_view text);

// "%HH" becomes the byte HH. When the decoded bytes are valid UTF-8 they are the
// result; otherwise each byte is read as its Latin-1 character, so that no input is
// ever refused.
std::string percent_decode_uri(std::string_view input);

// Every byte outside letters, digits and ! $ & ' ( ) * + - . / : [ ] _ ~ becomes
// "%HH" with upper-case digits.
std::string percent_encode_param(std::string_view text);

// Characters drawn uniformly from A-Z a-z 0-9 with the thread's CSPRNG.
std::string random_alnum(std::size_t length);

struct QuotedString {
    std::string text;      // quoted-pairs undone: "\x" stands for "x"
    std::size_t length;    // of the quoted string in the input, both quotes included
};

// The quoted string at the front of `text` (which must begin with `"`); none when it
// is not closed.
std::optional<QuotedString> read_quoted_string(std::string_view text);

// `"` and `\` escaped as RFC 3261 quoted-pairs, for quoted strings built from our own
// data (display name, digest username).
std::string escape_quoted_string(std::string_view text);

}  // namespace vyn::sip
