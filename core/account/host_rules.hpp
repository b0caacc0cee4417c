#pragma once

#include <string>
#include <string_view>

namespace vyn::account {

// The whole text is an IPv4 address in strict dotted-decimal form or an IPv6 address in
// its RFC 4291 text form. Brackets, a zone, a port or surrounding white space fail.
bool is_ipv4_literal(std::string_view text);
bool is_ipv6_literal(std::string_view text);
bool is_ip_literal(std::string_view text);

// Whether the text, once trimmed, can name a host: an IP literal, a bracketed IPv6
// literal, or dot-separated labels of 1 to 63 letters, digits, "-" and "_" within 253
// bytes.
bool is_usable_host_name(std::string_view text);

// Exactly 32 bytes of 0-9, a-f or A-F.
bool is_32_hex(std::string_view text);

}  // namespace vyn::account
