#pragma once

// Pieces of the URL parser shared by its files; not for use outside this folder.

#include <optional>
#include <string>
#include <string_view>

namespace vyn::desktop::platform::url_detail {

enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo };

bool in_encode_set(unsigned char byte, EncodeSet set);
void percent_encode_into(std::string& out, std::string_view bytes, EncodeSet set);
std::string percent_decode(std::string_view text);

// The host parser: a serialised host, or none for failure. `opaque` for non-special
// schemes.
std::optional<std::string> parse_host(std::string_view input, bool opaque);

}  // namespace vyn::desktop::platform::url_detail
