#pragma once

#include <string>
#include <string_view>

namespace vyn::desktop {

// The one-line summary of an inbound SIP message the inbound bridge logs while verbose:
// the trimmed start line, then " Call-ID=…", " CSeq=…" and " Session-Expires=…" for
// each header the text carries (long names only).
std::string sip_in_line(std::string_view message);

}  // namespace vyn::desktop
