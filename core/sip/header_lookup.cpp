#include "core/sip/header_lookup.hpp"

#include <algorithm>

#include "core/runtime/unicode_space.hpp"
#include "core/sip/text.hpp"

namespace vyn::sip {
namespace {

// The rest of the first ";"-piece, trimmed, that begins with `prefix`.
std::optional<std::string_view> find_param(std::string_view value, std::string_view prefix) {
    while (true) {
        const auto semicolon = value.find(';');
        const auto piece = runtime::trim_unicode_space(value.substr(0, semicolon));
        if (piece.starts_with(prefix)) return piece.substr(prefix.size());
        if (semicolon == std::string_view::npos) return std::nullopt;
        value.remove_prefix(semicolon + 1);
    }
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// Words separated by Unicode white space.
std::optional<std::string_view> next_word(std::string_view& rest) {
    rest = runtime::trim_unicode_space(rest);
    if (rest.empty()) return std::nullopt;
    const auto end = std::min(find_unicode_whitespace(rest), rest.size());
    const auto word = rest.substr(0, end);
    rest.remove_prefix(end);
    return word;
}

template <typename T>
bool equal_optionals(const std::optional<T>& a, const std::optional<T>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || *a == *b;
}

std::optional<std::string_view> from_tag(const SipHeaders& headers) {
    const auto from = find_header(headers, "From");
    if (!from) return std::nullopt;
    return find_header_param(*from);
}

}  // namespace

std::optional<std::string_view> sip_call_id(const SipHeaders& headers) {
    if (auto value = find_header(headers, "Call-ID")) return value;
    return find_header(headers, "i");
}

std::optional<CSeq> parse_cseq(const SipHeaders& headers) {
    const auto value = find_header(headers, "CSeq");
    if (!value) return std::nullopt;
    std::string_view rest = *value;
    const auto number_word = next_word(rest);
    if (!number_word) return std::nullopt;
    const auto number = parse_u32(*number_word);
    if (!number) return std::nullopt;
    const auto method = next_word(rest);
    if (!method) return std::nullopt;
    return CSeq{*number, std::string(*method)};
}

std::optional<std::string_view> find_header_param(std::string_view header_value) {
    return find_param(header_value, "tag=");
}

std::optional<std::string_view> via_branch(const SipHeaders& headers) {
    auto via = find_header(headers, "Via");
    if (!via) via = find_header(headers, "v");
    if (!via) return std::nullopt;
    return find_param(*via, "branch=");
}

bool same_transaction(const SipHeaders& a, const SipHeaders& b) {
    if (!equal_optionals(sip_call_id(a), sip_call_id(b))) return false;
    const auto cseq_a = parse_cseq(a);
    const auto cseq_b = parse_cseq(b);
    if (cseq_a.has_value() != cseq_b.has_value()) return false;
    if (cseq_a && cseq_a->number != cseq_b->number) return false;
    if (!equal_optionals(from_tag(a), from_tag(b))) return false;
    return equal_optionals(via_branch(a), via_branch(b));
}

}  // namespace vyn::sip
