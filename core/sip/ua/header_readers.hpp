#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sip/message.hpp"

namespace vyn::sip {

// The first header named `full` or, when there is none, the first named `compact`
// (one letter); names compare without regard to ASCII case.
std::optional<std::string_view> find_header_or_compact(const SipHeaders& headers,
                                                       std::string_view full,
                                                       std::string_view compact);

// Shorthands for the headers whose compact forms take part in dialog matching.
std::optional<std::string_view> header_from(const SipHeaders& headers);     // From / f
std::optional<std::string_view> header_to(const SipHeaders& headers);       // To / t
std::optional<std::string_view> header_contact(const SipHeaders& headers);  // Contact / m
bool is_via_name(std::string_view name);                                    // Via / v

std::string random_token(std::size_t length);

// The text after "tag=" of the first ";"-piece that begins with exactly "tag=".
std::optional<std::string> tag_param(std::string_view value);

// The URI of a name-addr ("<...>", any scheme) or a bare lower-case "sip:" addr-spec.
std::optional<std::string> name_addr_uri(std::string_view value);

// The display name in front of "<", without surrounding quotes; none when empty.
std::optional<std::string> name_addr_display(std::string_view value);

struct CallerIdentity {
    std::optional<std::string> display_name;
    std::string uri;

    bool operator==(const CallerIdentity&) const = default;
};

// P-Asserted-Identity, then Remote-Party-ID, then From: the first that yields a URI.
CallerIdentity caller_identity(const SipHeaders& headers);

struct ReferTarget {
    std::string uri;
    std::optional<std::string> replaces;

    bool operator==(const ReferTarget&) const = default;
};

// A sip: or sips: Refer-To target, with Replaces taken from its header part.
std::optional<ReferTarget> parse_refer_to(std::string_view value);

std::string replace_first(std::string_view text, std::string_view old_text,
                          std::string_view new_text);

// Appends the values of a header that lists several, split at the commas that stand
// between values: not inside <...> nor inside a quoted display name.
void split_header_values(std::string_view value, std::vector<std::string>& out);

// Every value of every header named `full` or `compact`, in order.
std::vector<std::string> header_list_values(const SipHeaders& headers, std::string_view full,
                                            std::string_view compact);

// Every piece of `text` between `separator`s, empty ones included; never empty.
std::vector<std::string_view> split_pieces(std::string_view text, char separator);

// Decimal with an optional leading "+", no other characters, no overflow.
std::optional<std::uint64_t> parse_decimal_u64(std::string_view text);
std::optional<std::uint32_t> parse_decimal_u32(std::string_view text);

}  // namespace vyn::sip
