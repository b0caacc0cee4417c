#include "core/sip/stream_rewrite.hpp"

#include <fmt/format.h>

#include "core/runtime/ascii_text.hpp"
#include "core/sip/message.hpp"

namespace vyn::sip {

std::string rewrite_for_stream(std::string_view text) {
    std::string_view head = text;
    std::string_view body;
    if (const auto pos = text.find("\r\n\r\n"); pos != std::string_view::npos) {
        head = text.substr(0, pos);
        body = text.substr(pos + 4);
    } else if (const auto lf = text.find("\n\n"); lf != std::string_view::npos) {
        head = text.substr(0, lf);
        body = text.substr(lf + 2);
    }
    const auto length_line = fmt::format("Content-Length: {}\r\n", body.size());

    std::string out;
    out.reserve(head.size() + body.size() + 64);
    bool length_written = false;
    while (true) {
        const auto lf = head.find('\n');
        auto line = head.substr(0, lf);
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty()) {
            const auto colon = line.find(':');
            const auto name = line.substr(0, colon);
            const bool is_length = colon != std::string_view::npos &&
                                   (runtime::ascii_iequals(name, "Content-Length") || runtime::ascii_iequals(name, "l"));
            if (is_length) {
                if (!length_written) out += length_line;
                length_written = true;
            } else {
                for (const char c : line) out.push_back((c == '\r' || c == '\0') ? ' ' : c);
                out += "\r\n";
            }
        }
        if (lf == std::string_view::npos) break;
        head.remove_prefix(lf + 1);
    }
    if (!length_written) out += length_line;
    out += "\r\n";
    out.append(body);
    return out;
}

}  // namespace vyn::sip
