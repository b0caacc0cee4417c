#pragma once

#include <cstdint>
#include <string_view>

namespace vyn::engine {

enum class NetworkKind : std::uint8_t { wifi = 0, cellular = 1, ethernet = 2, vpn = 3, unknown = 4 };

std::string_view network_kind_word(NetworkKind kind);

// Reads the network type the front end reports: the whole text as one word first, else
// its pieces split at blanks, "+" and ","; a vpn piece wins, else the first known piece.
NetworkKind parse_network_kind(std::string_view text);

}  // namespace vyn::engine
