/*
 * Turns the host text of a URL into its normalised form, or into nothing when it is invalid.
 * parse_host picks the route: a bracketed host is parsed as IPv6 and written back in short form,
 * an opaque host is only checked and percent-encoded, and other hosts are percent-decoded, mapped
 * to ASCII and checked for forbidden characters. The last label is examined only after that
 * mapping, and a name that ends in a number must then parse as IPv4 or is refused. The helpers
 * share no state.
 */
#include <idn2.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "core/runtime/ascii_text.hpp"
#include "core/runtime/utf8.hpp"
#include "desktop/platform/url/url_parts.hpp"

namespace vyn::desktop::platform::url_detail {
namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool forbidden_host(unsigned char c) {
    switch (c) {
        case 0x00: case 0x09: case 0x0a: case 0x0d: case ' ': case '#': case '/': case ':':
        case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
            return true;
        default:
            return false;
    }
}

// Domains are percent-decoded before this test, so a '%' still present is plain data: "%2541"
// decodes to "%41" and is refused.
bool forbidden_domain(unsigned char c) { return forbidden_host(c) || c <= 0x1f || c == '%' || c == 0x7f; }

// Empty parts are kept: "a..b" gives "a", "", "b". The result holds at least one part even for
// empty input, so callers may use back() unchecked.
std::vector<std::string_view> split_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        auto dot = text.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
}

// One IPv4 part in decimal, octal (leading 0) or hexadecimal (0x); values past 2^32
// saturate, which is out of range for every caller anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
    if (input.empty()) return std::nullopt;
    unsigned radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        // A bare "0x" has no digits left and reads as 0.
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (char c : input) {
        unsigned digit;
        if (is_ascii_digit(c)) digit = static_cast<unsigned>(c - '0');
        else if (radix == 16 && runtime::hex_digit_value(c) >= 0) digit = static_cast<unsigned>(runtime::hex_digit_value(c));
        else return std::nullopt;
        if (digit >= radix) return std::nullopt;
        value = value * radix + digit;
        // The cap keeps the next multiplication far from 64-bit overflow however long the input
        // is, and 2^33 still lies above the largest limit in parse_ipv4, 2^32.
        if (value > (std::uint64_t{1} << 33)) value = std::uint64_t{1} << 33;
    }
    return value;
}

bool ends_in_a_number(std::string_view input) {
    auto parts = split_dots(input);
    // One trailing dot is ignored, so "1.2.3.4." still ends in a number.
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    if (!last.empty() && std::all_of(last.begin(), last.end(), is_ascii_digit)) return true;
    return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view input) {
    auto parts = split_dots(input);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto number = parse_ipv4_number(part);
        if (!number) return std::nullopt;
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return std::nullopt;
    // The last number fills all bytes the earlier ones leave: with four parts it must be below
    // 256, with two below 2^24. "127.1" becomes 127 << 24 plus 1, which is 127.0.0.1.
    std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return std::nullopt;
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    return std::to_string((address >> 24) & 0xff) + "." + std::to_string((address >> 16) & 0xff) + "." +
           std::to_string((address >> 8) & 0xff) + "." + std::to_string(address & 0xff);
}

// `piece` is the next of the eight 16-bit slots to fill, and `compress` the slot just after the
// "::". Pieces are first stored from the left, and those after the "::" are moved to the right end
// once the length is known.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
    std::array<std::uint16_t, 8> address{};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    // Reading past the end gives -1, so the lookups below need no bounds checks of their own.
    auto at = [&](std::size_t i) -> int { return i < input.size() ? static_cast<unsigned char>(input[i]) : -1; };
    if (at(p) == ':') {
        if (at(p + 1) != ':') return std::nullopt;
        p += 2;
        // The "::" takes up one slot itself, so it stands for at least one zero piece.
        compress = ++piece;
    }
    while (at(p) != -1) {
        if (piece == 8) return std::nullopt;
        if (at(p) == ':') {
            if (compress) return std::nullopt;
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0, length = 0;
        while (length < 4 && at(p) != -1 && runtime::hex_digit_value(static_cast<char>(at(p))) >= 0) {
            value = value * 16 + static_cast<unsigned>(runtime::hex_digit_value(static_cast<char>(at(p))));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0) return std::nullopt;
            // The digits just read as hexadecimal belong to a decimal IPv4 tail, so the position
            // goes back to read them again.
            p -= length;
            // The IPv4 tail fills two slots, so it can start no later than slot 6.
            if (piece > 6) return std::nullopt;
            unsigned numbers_seen = 0;
            while (at(p) != -1) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4) ++p;
                    else return std::nullopt;
                }
                if (at(p) == -1 || !is_ascii_digit(static_cast<char>(at(p)))) return std::nullopt;
                while (at(p) != -1 && is_ascii_digit(static_cast<char>(at(p)))) {
                    int number = at(p) - '0';
                    if (ipv4_piece == -1) ipv4_piece = number;
                    else if (ipv4_piece == 0) return std::nullopt;
                    else ipv4_piece = ipv4_piece * 10 + number;
                    if (ipv4_piece > 255) return std::nullopt;
                    ++p;
                }
                // Two decimal numbers share one slot: 192 then 168 gives 192 * 256 + 168 = 0xc0a8.
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        } else if (at(p) == ':') {
            ++p;
            // A single colon must be followed by something, so "1:" fails. In "1::" the second
            // colon remains for the next round to read as the compression.
            if (at(p) == -1) return std::nullopt;
        } else if (at(p) != -1) {
            return std::nullopt;
        }
        address[piece] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    if (compress) {
        // For "::1" the value sits in slot 1 with `compress` = 1 and `piece` = 2. One swap moves
        // it to slot 7 and leaves zeros before it.
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
    // The first longest run of two or more zero pieces becomes "::".
    std::optional<std::size_t> compress;
    // Starting at 1 leaves a single zero piece written as "0", and the strict comparison below
    // keeps the first of two equal runs.
    std::size_t best = 1;
    for (std::size_t i = 0; i < 8;) {
        std::size_t j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best) {
            best = j - i;
            compress = i;
        }
        i = (j == i) ? i + 1 : j;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "[";
    bool ignore0 = false;
    for (std::size_t i = 0; i < 8; ++i) {
        if (ignore0 && address[i] == 0) continue;
        ignore0 = false;
        if (compress && *compress == i) {
            // After an earlier piece its own ':' is already written, so one more completes the
            // "::". At the start both are needed.
            out += (i == 0) ? "::" : ":";
            ignore0 = true;
            continue;
        }
        std::string piece;
        std::uint16_t value = address[i];
        do {
            piece.insert(piece.begin(), kHex[value & 0xf]);
            value = static_cast<std::uint16_t>(value >> 4);
        } while (value != 0);
        out += piece;
        if (i != 7) out += ':';
    }
    out += ']';
    return out;
}

// '%' is allowed through and not encoded again, so existing escapes stay as they are.
std::optional<std::string> parse_opaque_host(std::string_view input) {
    for (char c : input)
        if (forbidden_host(static_cast<unsigned char>(c))) return std::nullopt;
    std::string out;
    percent_encode_into(out, input, EncodeSet::c0_control);
    return out;
}

// UTS #46 ToASCII with the URL Standard's settings (non-transitional, no STD3 rules,
// no DNS length check). Plain ASCII names without a punycode label skip it: that is
// exactly ASCII lower-casing, and keeps names like "a..b" and "_srv" that the IDNA
// library would refuse.
std::optional<std::string> domain_to_ascii(std::string_view domain) {
    bool ascii = std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    bool punycode = false;
    for (auto label : split_dots(domain)) {
        if (label.size() >= 4 && runtime::ascii_iequals(label.substr(0, 4), "xn--"))
            punycode = true;
    }
    if (ascii && !punycode) return runtime::ascii_lower(domain);
    if (!runtime::is_valid_utf8(domain)) return std::nullopt;
    std::string input(domain);
    char* output = nullptr;
    int rc = idn2_to_ascii_8z(input.c_str(), &output, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
    if (rc != IDN2_OK || output == nullptr) {
        idn2_free(output);
        return std::nullopt;
    }
    std::string out = runtime::ascii_lower(output);
    idn2_free(output);
    if (out.empty()) return std::nullopt;
    return out;
}

}  // namespace

std::optional<std::string> parse_host(std::string_view input, bool opaque) {
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']' || input.size() < 2) return std::nullopt;
        auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) return std::nullopt;
        return serialize_ipv6(*address);
    }
    if (opaque) return parse_opaque_host(input);
    // Decoding comes before the forbidden check, so "a%2Fb" is seen as "a/b" and refused.
    std::string domain = percent_decode(input);
    auto ascii = domain_to_ascii(domain);
    if (!ascii || ascii->empty()) return std::nullopt;
    for (char c : *ascii)
        if (forbidden_domain(static_cast<unsigned char>(c))) return std::nullopt;
    if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
    return ascii;
}

}  // namespace vyn::desktop::platform::url_detail
