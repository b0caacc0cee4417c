/*
 * Searches the directory list by a case-insensitive name or an exact piece of a number or
 * extension. The JSON entry point reads the request, hands it to search_directory and writes the
 * result. Names and query pass through the same unicode_lower, which decodes UTF-8, maps one code
 * point at a time and encodes it again.
 */
#include "core/account/directory.hpp"

#include <clocale>
#include <cwctype>
#include <locale.h>

#include "core/account/host_rules.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/runtime/unicode_space.hpp"
#include "core/runtime/utf8.hpp"

namespace vyn::account {
namespace {

// glibc's C.UTF-8 carries the Unicode simple case mappings.
locale_t unicode_locale() {
    // Created once, on the first call, and kept for the life of the process. newlocale returns
    // null on failure, which unicode_lower checks for.
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return locale;
}

// Encodes one code point in one to four bytes, the lead byte holding the top bits and each later
// byte six more: U+00E9 becomes C3 A9.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

std::string unicode_lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const locale_t locale = unicode_locale();
    while (!text.empty()) {
        auto decoded = runtime::decode_utf8_front(text);
        if (!decoded) {
            // Copying one byte and moving on guarantees progress and lets decoding resume at the
            // next byte.
            out += text.front();
            text.remove_prefix(1);
            continue;
        }
        char32_t c = decoded->code_point;
        // ASCII is mapped by hand, so it is lowered even when the locale could not be created.
        if (c < 0x80) {
            if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
        } else if (locale != static_cast<locale_t>(nullptr)) {
            c = static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), locale));
        }
        append_utf8(out, c);
        // Advances by the length of the source sequence, since the lowered character may take a
        // different number of bytes.
        text.remove_prefix(decoded->length);
    }
    return out;
}

DirectorySearchResult search_directory(const std::vector<DirectoryEntry>& directory,
                                       const DirectorySearchRequest& request) {
    // The result echoes the query untrimmed, and tookMs stays 0.
    DirectorySearchResult result{request.query, {}, false, 0};
    const std::string_view trimmed = runtime::trim_unicode_space(request.query);
    const std::string needle = unicode_lower(trimmed);
    std::size_t matches = 0;
    for (const auto& entry : directory) {
        // A number made only of spaces counts as missing, even if the entry has an extension.
        if (request.dialableOnly && runtime::trim_unicode_space(entry.number).empty()) continue;
        const bool match = needle.empty() || unicode_lower(entry.displayName).find(needle) != std::string::npos ||
                           entry.number.find(trimmed) != std::string::npos ||
                           (entry.extension && entry.extension->find(trimmed) != std::string::npos);
        if (!match) continue;
        ++matches;
        if (result.entries.size() < request.limit) result.entries.push_back(entry);
    }
    // Counting goes on past the limit for this test: three matches with a limit of 2 give two
    // entries and true. With a limit of 0, one match is enough for true.
    result.truncated = matches > request.limit;
    return result;
}

std::expected<std::string, std::string> search_directory_json(const std::vector<DirectoryEntry>& directory,
                                                              std::string_view request_json) {
    auto request = json::read<DirectorySearchRequest>(request_json);
    if (!request) return std::unexpected(request.error().message());
    return json::write(search_directory(directory, *request), json::Style::compact);
}

}  // namespace vyn::account
