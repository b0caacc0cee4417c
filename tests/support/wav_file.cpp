/*
 * Walks the chunks of a RIFF file and turns the first data chunk into mono float samples. The
 * format chunk must come before the data, since its channel count and bit depth decide how the
 * frames are cut. Every failure is returned as text that names the path.
 */
#include "tests/support/wav_file.hpp"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string_view>

namespace vyn::test {
namespace {

// Expects at + width to lie within bytes and width to be at most 4. Bytes 44 ac give 0xac44, or
// 44100; the unsigned char cast keeps ac from being sign-extended.
std::uint32_t little_endian(std::string_view bytes, std::size_t at, std::size_t width) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i)
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return value;
}

}  // namespace

std::expected<WavAudio, std::string> read_wav_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected("cannot open " + path.string());
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string_view data(bytes);
    if (data.size() < 12 || data.substr(0, 4) != "RIFF" || data.substr(8, 4) != "WAVE")
        return std::unexpected(path.string() + " is not a WAV file");
    int channels = 0;
    int bits = 0;
    WavAudio audio;
    for (std::size_t at = 12; at + 8 <= data.size();) {
        const auto id = data.substr(at, 4);
        const std::size_t left = data.size() - at - 8;
        std::size_t size = little_endian(data, at + 4, 4);
        // Clamps a size that runs past the file, so substr and the step to the next chunk stay in
        // range.
        if (size > left) size = left;
        const auto body = data.substr(at + 8, size);
        if (id == "fmt " && body.size() >= 16) {
            const auto format = little_endian(body, 0, 2);
            if (format != 1 && format != 0xfffe)
                return std::unexpected(path.string() + ": not PCM");
            channels = static_cast<int>(little_endian(body, 2, 2));
            audio.sample_rate = static_cast<int>(little_endian(body, 4, 4));
            bits = static_cast<int>(little_endian(body, 14, 2));
        } else if (id == "data") {
            // bits is still 0 when no usable format chunk came first, so that case ends here too.
            if (bits != 16 || channels < 1)
                return std::unexpected(path.string() + ": not 16-bit PCM");
            const std::size_t frame = 2 * static_cast<std::size_t>(channels);
            // An incomplete last frame is dropped.
            for (std::size_t offset = 0; offset + frame <= body.size(); offset += frame) {
                float sum = 0;
                for (int c = 0; c < channels; ++c) {
                    const auto raw =
                        static_cast<std::uint16_t>(little_endian(body, offset + 2 * c, 2));
                    // 0x8000 becomes -1.0. A stereo frame of 16384 and 0 sums to 0.5 and is stored
                    // as 0.25.
                    sum += static_cast<float>(static_cast<std::int16_t>(raw)) / 32768.0f;
                }
                audio.samples.push_back(sum / static_cast<float>(channels));
            }
            return audio;
        }
        // Chunks are padded to an even length: a size of 3 moves on by 12 bytes.
        at += 8 + size + (size & 1);
    }
    return std::unexpected(path.string() + " has no data chunk");
}

}  // namespace vyn::test
