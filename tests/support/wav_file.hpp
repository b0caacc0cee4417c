#pragma once

// Reads the 16-bit PCM WAV files far ends record (baresip's sndfile dumps), so a test can
// check what the far end heard.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace vyn::test {

struct WavAudio {
    int sample_rate = 0;
    // One value per frame, the channels averaged, scaled to -1 .. 1.
    std::vector<float> samples{};
};

// A size field left unwritten (a recorder still running or stopped hard) reads as "up to
// the end of the file".
std::expected<WavAudio, std::string> read_wav_file(const std::filesystem::path& path);

}  // namespace vyn::test
