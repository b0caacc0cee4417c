#pragma once

// The line and token rule shared by every reader of far-end SDP bodies, and the
// number reading they share. White space is the Unicode White_Space set, matched on
// UTF-8 text; bytes that are not valid UTF-8 are ordinary characters.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

namespace vyn::sdp {

// Byte length of the white-space character that starts `text`, or 0 when it starts
// with anything else (or is empty).
std::size_t white_space_length_at(std::string_view text);

// The runs of non-white-space characters.
std::vector<std::string_view> split_tokens(std::string_view text);

// Position of the first white-space character in `text` and its byte length; npos
// when there is none.
struct WhiteSpaceHit {
    std::size_t position = std::string_view::npos;
    std::size_t length = 0;
};
WhiteSpaceHit find_white_space(std::string_view text);

// The body's lines: split at LF (a CR before the LF goes with it), each trimmed,
// empty ones dropped.
std::vector<std::string_view> sdp_lines(std::string_view body);

// Decimal digits after at most one leading "+", no larger than `max`.
std::optional<std::uint64_t> read_decimal(std::string_view token, std::uint64_t max);

template <typename T>
std::optional<T> read_number(std::string_view token) {
    const auto value = read_decimal(token, std::numeric_limits<T>::max());
    if (!value) {
        return std::nullopt;
    }
    return static_cast<T>(*value);
}

}  // namespace vyn::sdp
