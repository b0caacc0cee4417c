#include "core/logging/redaction.hpp"

#include <array>
#include <cstddef>
#include <optional>

#include "core/runtime/ascii_text.hpp"

namespace vyn::logging {

namespace {

constexpr std::string_view redacted = "[redacted]";

constexpr std::array<std::string_view, 7> secret_keys{
    "accesstoken", "refreshtoken", "ha1", "password", "token", "secret", "apns_voip_cert_b64",
};

// Only ASCII letters are folded, so every match starts and ends on the same bytes of
// the original text and a cut never falls inside a multi-byte character.
std::size_t find_ascii_ci(std::string_view text, std::string_view lower_needle, std::size_t from) {
    if (lower_needle.size() > text.size()) return std::string_view::npos;
    for (std::size_t i = from; i + lower_needle.size() <= text.size(); ++i) {
        std::size_t k = 0;
        while (k < lower_needle.size() && runtime::ascii_lower(text[i + k]) == lower_needle[k]) ++k;
        if (k == lower_needle.size()) return i;
    }
    return std::string_view::npos;
}

bool ends_bare_value(char c) {
    switch (c) {
        case '\t': case '\n': case '\r': case ' ': case ',': case ';': case ']': case '}':
            return true;
        default:
            return false;
    }
}

std::size_t bare_value_end(std::string_view text, std::size_t start) {
    std::size_t end = start;
    while (end < text.size() && !ends_bare_value(text[end])) ++end;
    return end;
}

// Where the value of one key occurrence lies, when it has one.
struct ValueSpan {
    std::size_t start;
    std::size_t end;  // one past the value
    bool quoted;
};

std::optional<ValueSpan> value_after_key(std::string_view text, std::size_t after_key) {
    std::size_t p = after_key;
    if (p < text.size() && text[p] == '"') ++p;
    bool separator = false;
    while (p < text.size()) {
        const char c = text[p];
        if (c == ' ' || c == '\t') {
            ++p;
        } else if (c == ':' || c == '=') {
            separator = true;
            ++p;
        } else {
            break;
        }
    }
    if (p >= text.size() || !separator) return std::nullopt;
    if (text[p] == '"') {
        const std::size_t start = p + 1;
        std::size_t q = start;
        while (q < text.size() && text[q] != '"') {
            q += (text[q] == '\\') ? 2 : 1;
        }
        if (q >= text.size() || q == start) return std::nullopt;
        return ValueSpan{start, q, true};
    }
    // A value that an earlier key already replaced ("refreshtoken=[redacted]" seen
    // again through "token") is left alone rather than redacted a second time.
    if (text.substr(p).starts_with(redacted)) return std::nullopt;
    const std::size_t end = bare_value_end(text, p);
    if (end == p) return std::nullopt;
    return ValueSpan{p, end, false};
}

std::string redact_key(std::string_view input, std::string_view key) {
    std::string output;
    std::size_t cursor = 0;
    std::size_t search_from = 0;
    for (;;) {
        const std::size_t found = find_ascii_ci(input, key, search_from);
        if (found == std::string_view::npos) break;
        const auto value = value_after_key(input, found + key.size());
        if (!value) {
            // An occurrence without a value (a phrase about a token, an empty quoted
            // value) must not shield later occurrences in the same line.
            search_from = found + key.size();
            continue;
        }
        output.append(input.substr(cursor, value->start - cursor));
        output.append(redacted);
        if (value->quoted) {
            output.push_back('"');
            cursor = value->end + 1;
        } else {
            cursor = value->end;
        }
        search_from = cursor;
    }
    output.append(input.substr(cursor));
    return output;
}

std::string redact_bearer_tokens(std::string_view input) {
    constexpr std::string_view word = "bearer";
    std::string output;
    std::size_t cursor = 0;
    std::size_t search_from = 0;
    for (;;) {
        const std::size_t found = find_ascii_ci(input, word, search_from);
        if (found == std::string_view::npos) break;
        std::size_t p = found + word.size();
        const std::size_t blanks_start = p;
        while (p < input.size() && (input[p] == ' ' || input[p] == '\t')) ++p;
        const std::size_t end = bare_value_end(input, p);
        if (p == blanks_start || end == p || input.substr(p).starts_with(redacted)) {
            search_from = found + word.size();
            continue;
        }
        output.append(input.substr(cursor, p - cursor));
        output.append(redacted);
        cursor = end;
        search_from = end;
    }
    output.append(input.substr(cursor));
    return output;
}

}  // namespace

std::string redact_secrets(std::string_view message) {
    std::string text(message);
    for (const auto key : secret_keys) {
        text = redact_key(text, key);
    }
    return redact_bearer_tokens(text);
}

}  // namespace vyn::logging
