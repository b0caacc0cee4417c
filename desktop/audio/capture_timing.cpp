/*
 * Writes the timing record as JSON, using the field list from json_describe.
 */
#include "desktop/audio/capture_timing.hpp"

#include "core/json/writer.hpp"

namespace vyn::audio {

std::string serialize_audio_stats(const CaptureTiming& timing) { return json::write(timing, json::Style::compact); }

}  // namespace vyn::audio
