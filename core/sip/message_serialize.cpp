#include "core/sip/message_serialize.hpp"

#include <fmt/format.h>

#include <string_view>

#include "core/runtime/ascii_text.hpp"

namespace vyn::sip {
namespace {

void append_line_safe(std::string& out, std::string_view text) {
    for (const char c : text) {
        out.push_back((c == '\r' || c == '\n' || c == '\0') ? ' ' : c);
    }
}

}  // namespace

std::string serialize_sip_message(const SipMessage& message) {
    std::string out;
    std::size_t estimate = 64 + (message.body ? message.body->size() : 0);
    for (const auto& header : message.headers) estimate += header.name.size() + header.value.size() + 4;
    out.reserve(estimate);

    if (const auto* request = message.request()) {
        append_line_safe(out, sip_method_name(request->method));
        out.push_back(' ');
        append_line_safe(out, request->uri);
        out.push_back(' ');
        append_line_safe(out, request->version);
    } else {
        const auto& status = *message.response();
        append_line_safe(out, status.version);
        out += fmt::format(" {} ", status.status);
        append_line_safe(out, status.reason);
    }
    out += "\r\n";

    bool has_content_length = false;
    for (const auto& header : message.headers) {
        append_line_safe(out, header.name);
        out += ": ";
        append_line_safe(out, header.value);
        out += "\r\n";
        has_content_length = has_content_length || runtime::ascii_iequals(header.name, "Content-Length");
    }
    if (!has_content_length) {
        out += fmt::format("Content-Length: {}\r\n", message.body ? message.body->size() : 0);
    }
    out += "\r\n";
    if (message.body) out += *message.body;
    return out;
}

}  // namespace vyn::sip
