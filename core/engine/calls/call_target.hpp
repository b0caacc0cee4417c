#pragma once

// What a user typed or clicked as the party to call or to transfer to, turned into the
// URI that goes on the wire. The text shapes a request line and header values, so it is
// checked before anything is built from it.

#include <expected>
#include <string>
#include <string_view>

namespace vyn::engine {

inline constexpr std::string_view kInvalidTargetText = "invalid target";

// Refuses control characters (below U+0020 and U+007F), blanks, "<", ">" and '"'.
std::expected<void, std::string> validate_call_target(std::string_view target);

// A target whose scheme is sip: or sips: (any letter case) is used as given; "tel:" is
// dropped and the number up to the first ";" is wrapped; anything else becomes
// "sip:<target>@<domain>".
std::string wrap_call_target(std::string_view target, std::string_view domain);

// The Refer-To value of an attended transfer: the consultation dialog's far end with a
// Replaces parameter naming that dialog.
std::string build_replaces_refer_to(std::string_view remote_uri, std::string_view call_id,
                                    std::string_view remote_tag, std::string_view local_tag);

}  // namespace vyn::engine
