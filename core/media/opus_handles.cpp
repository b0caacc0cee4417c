#include "core/media/opus_handles.hpp"

#include <opus.h>

namespace vyn::media {

void OpusEncoderDeleter::operator()(OpusEncoder* encoder) const noexcept { opus_encoder_destroy(encoder); }

void OpusDecoderDeleter::operator()(OpusDecoder* decoder) const noexcept { opus_decoder_destroy(decoder); }

std::string opus_library_error(std::string_view function, int code) {
  if (code > -1 || code < -7) {
    code = -8;  // libopus gives its text for an unknown error
  }
  std::string text(function);
  text += ": ";
  text += opus_strerror(code);
  return text;
}

}  // namespace vyn::media
