#include "core/engine/calls/call_target.hpp"

#include <fmt/format.h>

#include "core/runtime/ascii_text.hpp"

namespace vyn::engine {
namespace {

bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && runtime::ascii_iequals(text.substr(0, prefix.size()), prefix);
}

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

}  // namespace

std::expected<void, std::string> validate_call_target(std::string_view target) {
    for (const char ch : target) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f || c == ' ' || c == '<' || c == '>' || c == '"') {
            return std::unexpected(std::string(kInvalidTargetText));
        }
    }
    return {};
}

std::string wrap_call_target(std::string_view target, std::string_view domain) {
    if (starts_with_ascii_nocase(target, "sip:") || starts_with_ascii_nocase(target, "sips:")) {
        return std::string(target);
    }
    if (starts_with_ascii_nocase(target, "tel:")) {
        std::string_view number = target.substr(4);
        number = number.substr(0, number.find(';'));
        return fmt::format("sip:{}@{}", number, domain);
    }
    return fmt::format("sip:{}@{}", target, domain);
}

std::string build_replaces_refer_to(std::string_view remote_uri, std::string_view call_id,
                                    std::string_view remote_tag, std::string_view local_tag) {
    const std::string replaces = fmt::format("{};to-tag={};from-tag={}", call_id, remote_tag, local_tag);
    std::string encoded;
    encoded.reserve(replaces.size() * 3);
    for (const char ch : replaces) {
        const auto c = static_cast<unsigned char>(ch);
        if (unreserved(c)) {
            encoded.push_back(ch);
        } else {
            encoded += fmt::format("%{:02X}", c);
        }
    }
    return fmt::format("<{}?Replaces={}>", remote_uri, encoded);
}

}  // namespace vyn::engine
