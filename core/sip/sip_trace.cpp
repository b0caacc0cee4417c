#include "core/sip/sip_trace.hpp"

namespace vyn::sip {

std::string_view sip_trace_first_line(std::string_view message_text) {
    const auto lf = message_text.find('\n');
    if (lf == std::string_view::npos) return message_text;
    auto line = message_text.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

}  // namespace vyn::sip
