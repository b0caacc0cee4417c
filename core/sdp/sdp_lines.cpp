#include "core/sdp/sdp_lines.hpp"

#include "core/runtime/unicode_space.hpp"

namespace vyn::sdp {

namespace {

bool is_ascii_white_space(unsigned char c) {
    return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ';
}

// Unicode White_Space code points above ASCII, as UTF-8.
constexpr std::string_view kWideWhiteSpace[] = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

}  // namespace

std::size_t white_space_length_at(std::string_view text) {
    if (text.empty()) {
        return 0;
    }
    const auto first = static_cast<unsigned char>(text.front());
    if (is_ascii_white_space(first)) {
        return 1;
    }
    if (first < 0x80) {
        return 0;
    }
    for (const auto wide : kWideWhiteSpace) {
        if (text.starts_with(wide)) {
            return wide.size();
        }
    }
    return 0;
}

WhiteSpaceHit find_white_space(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (const auto n = white_space_length_at(text.substr(i))) {
            return {i, n};
        }
    }
    return {};
}

std::vector<std::string_view> split_tokens(std::string_view text) {
    std::vector<std::string_view> tokens;
    std::size_t start = std::string_view::npos;
    std::size_t i = 0;
    while (i < text.size()) {
        if (const auto n = white_space_length_at(text.substr(i))) {
            if (start != std::string_view::npos) {
                tokens.push_back(text.substr(start, i - start));
                start = std::string_view::npos;
            }
            i += n;
        } else {
            if (start == std::string_view::npos) {
                start = i;
            }
            ++i;
        }
    }
    if (start != std::string_view::npos) {
        tokens.push_back(text.substr(start));
    }
    return tokens;
}

std::vector<std::string_view> sdp_lines(std::string_view body) {
    std::vector<std::string_view> lines;
    while (!body.empty()) {
        const auto lf = body.find('\n');
        std::string_view line = body.substr(0, lf);
        body = lf == std::string_view::npos ? std::string_view{} : body.substr(lf + 1);
        if (lf != std::string_view::npos && line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        line = runtime::trim_unicode_space(line);
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

std::optional<std::uint64_t> read_decimal(std::string_view token, std::uint64_t max) {
    if (token.starts_with('+')) {
        token.remove_prefix(1);
    }
    if (token.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : token) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (max - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace vyn::sdp
