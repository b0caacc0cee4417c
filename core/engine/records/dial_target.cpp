#include "core/engine/records/dial_target.hpp"

namespace vyn::engine {

namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> dial_request_uri(std::string_view target, std::string_view realm) {
    for (char c : target) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F || c == ' ' || c == '<' || c == '>' || c == '"') return std::nullopt;
    }
    if (starts_with_ignoring_case(target, "sip:") || starts_with_ignoring_case(target, "sips:")) {
        return std::string(target);
    }
    if (starts_with_ignoring_case(target, "tel:")) {
        target.remove_prefix(4);
        target = target.substr(0, target.find(';'));
    }
    return "sip:" + std::string(target) + "@" + std::string(realm);
}

}  // namespace vyn::engine
