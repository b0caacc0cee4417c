#pragma once

// Owning handles for libopus encoder and decoder states, and the error texts built from
// libopus codes.

#include <memory>
#include <string>
#include <string_view>

struct OpusEncoder;
struct OpusDecoder;

namespace vyn::media {

struct OpusEncoderDeleter {
  void operator()(OpusEncoder* encoder) const noexcept;
};
struct OpusDecoderDeleter {
  void operator()(OpusDecoder* decoder) const noexcept;
};

using OpusEncoderHandle = std::unique_ptr<OpusEncoder, OpusEncoderDeleter>;
using OpusDecoderHandle = std::unique_ptr<OpusDecoder, OpusDecoderDeleter>;

// "<function>: <opus_strerror(code)>", codes outside -1..-7 shown as an unknown error.
std::string opus_library_error(std::string_view function, int code);

}  // namespace vyn::media
