#include "core/sip/ua/header_readers.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include "core/runtime/ascii_text.hpp"
#include "core/sip/text.hpp"

namespace vyn::sip {

void split_header_values(std::string_view value, std::vector<std::string>& out) {
    bool quoted = false;
    bool bracketed = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= value.size(); ++i) {
        if (i < value.size()) {
            const char c = value[i];
            if (quoted) {
                if (c == '\\') ++i;
                else if (c == '"') quoted = false;
                continue;
            }
            if (c == '"') quoted = true;
            else if (c == '<') bracketed = true;
            else if (c == '>') bracketed = false;
            if (c != ',' || bracketed) continue;
        }
        const auto piece = runtime::trim_ascii_space(value.substr(start, i - start));
        if (!piece.empty()) out.emplace_back(piece);
        start = i + 1;
    }
}

std::vector<std::string> header_list_values(const SipHeaders& headers, std::string_view full,
                                            std::string_view compact) {
    std::vector<std::string> values;
    for (const auto& header : headers) {
        if (runtime::ascii_iequals(header.name, full) || runtime::ascii_iequals(header.name, compact))
            split_header_values(header.value, values);
    }
    return values;
}

std::vector<std::string_view> split_pieces(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        const auto at = text.find(separator, start);
        pieces.push_back(
            text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return pieces;
        start = at + 1;
    }
}


std::optional<std::uint64_t> parse_decimal_u64(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<std::uint32_t> parse_decimal_u32(std::string_view text) {
    auto value = parse_decimal_u64(text);
    if (!value || *value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

std::optional<std::string_view> find_header_or_compact(const SipHeaders& headers,
                                                       std::string_view full,
                                                       std::string_view compact) {
    if (auto value = find_header(headers, full)) return value;
    return find_header(headers, compact);
}

std::optional<std::string_view> header_from(const SipHeaders& headers) {
    return find_header_or_compact(headers, "From", "f");
}
std::optional<std::string_view> header_to(const SipHeaders& headers) {
    return find_header_or_compact(headers, "To", "t");
}
std::optional<std::string_view> header_contact(const SipHeaders& headers) {
    return find_header_or_compact(headers, "Contact", "m");
}
bool is_via_name(std::string_view name) {
    return runtime::ascii_iequals(name, "Via") || runtime::ascii_iequals(name, "v");
}

std::string random_token(std::size_t length) { return random_alnum(length); }

std::optional<std::string> tag_param(std::string_view value) {
    for (auto piece : split_pieces(value, ';')) {
        piece = runtime::trim_ascii_space(piece);
        if (piece.starts_with("tag=")) return std::string(piece.substr(4));
    }
    return std::nullopt;
}

namespace {

// Where the "<" of a name-addr is: after a quoted display name, which may hold one.
std::size_t name_addr_open(std::string_view value) {
    const auto start = value.find_first_not_of(" \t");
    if (start != std::string_view::npos && value[start] == '"') {
        if (auto quoted = read_quoted_string(value.substr(start)))
            return value.find('<', start + quoted->length);
    }
    return value.find('<');
}

}  // namespace

std::optional<std::string> name_addr_uri(std::string_view value) {
    if (const auto open = name_addr_open(value); open != std::string_view::npos) {
        const auto close = value.find('>', open + 1);
        if (close == std::string_view::npos) return std::nullopt;
        return std::string(value.substr(open + 1, close - open - 1));
    }
    auto bare = runtime::trim_ascii_space(value.substr(0, value.find(';')));
    if (bare.starts_with("sip:")) return std::string(bare);
    return std::nullopt;
}

std::optional<std::string> name_addr_display(std::string_view value) {
    value = runtime::trim_ascii_space(value);
    const auto open = name_addr_open(value);
    if (open == std::string_view::npos) return std::nullopt;
    const auto before = runtime::trim_ascii_space(value.substr(0, open));
    std::string name;
    if (auto quoted = read_quoted_string(before)) {
        name = std::move(quoted->text);
    } else {
        name = std::string(trim_quotes(before));
    }
    if (name.empty()) return std::nullopt;
    return name;
}

CallerIdentity caller_identity(const SipHeaders& headers) {
    const std::optional<std::string_view> candidates[] = {
        find_header(headers, "P-Asserted-Identity"),
        find_header(headers, "Remote-Party-ID"),
        header_from(headers),
    };
    for (const auto& candidate : candidates) {
        if (!candidate) continue;
        auto uri = name_addr_uri(*candidate);
        std::string text =
            uri ? *uri : std::string(runtime::trim_ascii_space(candidate->substr(0, candidate->find(';'))));
        if (text.empty()) continue;
        return CallerIdentity{name_addr_display(*candidate), std::move(text)};
    }
    return CallerIdentity{};
}

std::optional<ReferTarget> parse_refer_to(std::string_view value) {
    auto uri = name_addr_uri(value);
    if (!uri) return std::nullopt;
    if (!uri->starts_with("sip:") && !uri->starts_with("sips:")) return std::nullopt;
    const auto question = uri->find('?');
    if (question == std::string::npos) return ReferTarget{*uri, std::nullopt};
    ReferTarget target{uri->substr(0, question), std::nullopt};
    const std::string_view headers = std::string_view(*uri).substr(question + 1);
    for (auto parameter : split_pieces(headers, '&')) {
        const auto equals = parameter.find('=');
        if (equals == std::string_view::npos) continue;
        if (!runtime::ascii_iequals(parameter.substr(0, equals), "replaces")) continue;
        const auto raw = parameter.substr(equals + 1);
        std::string bytes;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '%' && i + 2 < raw.size() && runtime::hex_digit_value(raw[i + 1]) >= 0 &&
                runtime::hex_digit_value(raw[i + 2]) >= 0) {
                bytes.push_back(
                    static_cast<char>(runtime::hex_digit_value(raw[i + 1]) * 16 + runtime::hex_digit_value(raw[i + 2])));
                i += 2;
            } else {
                bytes.push_back(raw[i]);
            }
        }
        target.replaces = utf8_lossy(bytes);
        break;
    }
    return target;
}

std::string replace_first(std::string_view text, std::string_view old_text,
                          std::string_view new_text) {
    std::string out(text);
    if (old_text.empty()) return out;
    if (const auto at = out.find(old_text); at != std::string::npos)
        out.replace(at, old_text.size(), new_text);
    return out;
}

}  // namespace vyn::sip
