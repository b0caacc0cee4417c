#pragma once

#include <string>
#include <string_view>

namespace vyn::desktop::logs {

// One line for an inbound SIP message: its first line, then " Call-ID=…", " CSeq=…" and
// " Session-Expires=…" for each of those headers it carries (first occurrence, names
// matched without regard to case; compact forms are not recognised).
std::string sip_summary(std::string_view message);

}  // namespace vyn::desktop::logs
