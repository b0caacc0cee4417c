/*
 * Captures a window by running xwd in the desktop session and decoding the dump it writes into
 * packed RGB bytes. capture_window fetches the file and read_xwd does the decoding, so a dump
 * already in memory can be decoded without a session. The resulting WindowCapture can then be
 * saved with write_ppm or searched with find_colour, both of which rely on rgb holding width *
 * height * 3 bytes.
 */
#include "tests/support/window_capture.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <fstream>
#include <iterator>


namespace vyn::test {
namespace {

// The file header: 25 big-endian 32-bit fields, the window's name up to header_size.
enum Field : int {
    // The values are word positions, not byte offsets: kWidth = 4 is read at byte 16.
    kHeaderSize = 0,
    kVersion = 1,
    kFormat = 2,
    kWidth = 4,
    kHeight = 5,
    kByteOrder = 7,
    kBitsPerPixel = 11,
    kBytesPerLine = 12,
    kVisualClass = 13,
    kRedMask = 14,
    kGreenMask = 15,
    kBlueMask = 16,
    kColours = 19,
    kFieldCount = 25,
};
constexpr std::uint32_t kZPixmap = 2;
constexpr std::uint32_t kTrueColor = 4;
// Bytes per colour table entry. The table lies between the header and the pixels and is skipped,
// as TrueColor pixels hold their colour themselves.
constexpr std::size_t kColourEntry = 12;

// Needs four bytes from at onwards; read_xwd checks the header's length before its first call.
std::uint32_t big_endian(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// Moves the masked bits down and scales them to 8 bits. With mask 0xff00 the pixel 0x123456 gives
// 0x34. A 10-bit channel loses its low two bits, so 1023 becomes 255, while a 5-bit one is shifted
// up, so 31 becomes 248.
std::uint8_t channel(std::uint32_t pixel, std::uint32_t mask) {
    if (mask == 0) return 0;
    const auto shift = std::countr_zero(mask);
    const auto width = std::popcount(mask);
    const auto value = (pixel & mask) >> shift;
    return static_cast<std::uint8_t>(width >= 8 ? value >> (width - 8) : value << (8 - width));
}

}  // namespace

std::expected<WindowCapture, std::string> read_xwd(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() < kFieldCount * 4) return std::unexpected("xwd: short header");
    const auto field = [&](int f) { return big_endian(bytes, static_cast<std::size_t>(f) * 4); };
    if (field(kVersion) != 7) return std::unexpected("xwd: not a version 7 file");
    if (field(kFormat) != kZPixmap || field(kVisualClass) != kTrueColor) return std::unexpected("xwd: not a TrueColor Z pixmap");
    const auto bpp = field(kBitsPerPixel);
    if (bpp != 32 && bpp != 24) return std::unexpected("xwd: " + std::to_string(bpp) + " bits a pixel");
    const auto width = field(kWidth), height = field(kHeight), line = field(kBytesPerLine);
    // The header size includes the window's name. A header of 107 bytes with 256 colours puts the
    // pixels at 107 + 3072 = 3179.
    const std::size_t pixels_at = field(kHeaderSize) + std::size_t{field(kColours)} * kColourEntry;
    // Widened to size_t so that the product is not cut to 32 bits.
    if (bytes.size() < pixels_at + std::size_t{line} * height) return std::unexpected("xwd: short pixel data");
    const bool msb_first = field(kByteOrder) == 1;
    const auto red = field(kRedMask), green = field(kGreenMask), blue = field(kBlueMask);

    WindowCapture out{static_cast<int>(width), static_cast<int>(height), {}};
    out.rgb.reserve(std::size_t{width} * height * 3);
    const std::size_t step = bpp / 8;
    for (std::uint32_t y = 0; y < height; ++y) {
        // Rows are found by the stored line length because they may be padded beyond width * step.
        const auto* row = bytes.data() + pixels_at + std::size_t{line} * y;
        for (std::uint32_t x = 0; x < width; ++x) {
            const auto* p = row + x * step;
            std::uint32_t pixel = 0;
            // Builds the pixel from its least significant byte up. The bytes 56 34 12 give
            // 0x123456 when the low byte comes first; with msb_first the index runs from the far
            // end.
            for (std::size_t i = 0; i < step; ++i) pixel |= std::uint32_t{p[msb_first ? step - 1 - i : i]} << (8 * i);
            out.rgb.push_back(channel(pixel, red));
            out.rgb.push_back(channel(pixel, green));
            out.rgb.push_back(channel(pixel, blue));
        }
    }
    return out;
}

std::expected<WindowCapture, std::string> capture_window(const DesktopSession& session, const std::string& window_id) {
    const auto file = session.root() / ("capture-" + window_id + ".xwd");
    // timeout kills xwd after 10 seconds, so a window that never answers cannot hang the test.
    auto ran = session.run_tool({"timeout", "-s", "KILL", "10", "xwd", "-silent", "-id", window_id, "-out", file.string()});
    if (!ran) return std::unexpected(ran.error());
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::unexpected("xwd wrote no picture: " + *ran);
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return read_xwd(bytes);
}

std::expected<void, std::string> write_ppm(const WindowCapture& capture, const std::filesystem::path& path) {
    std::error_code ec;
    // The error code is not looked at, because a folder that could not be made shows up when the
    // file fails to open. A bare file name has no folder to make.
    std::filesystem::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary);
    if (!out) return std::unexpected("cannot write " + path.string());
    out << "P6\n" << capture.width << ' ' << capture.height << "\n255\n";
    out.write(reinterpret_cast<const char*>(capture.rgb.data()), static_cast<std::streamsize>(capture.rgb.size()));
    if (!out) return std::unexpected("cannot write " + path.string());
    return {};
}

// Scans every pixel once and grows the box around the matches.
std::optional<PixelBox> find_colour(const WindowCapture& capture, std::uint32_t rgb, int tolerance) {
    const int want[3] = {static_cast<int>(rgb >> 16 & 0xff), static_cast<int>(rgb >> 8 & 0xff), static_cast<int>(rgb & 0xff)};
    std::optional<PixelBox> box;
    for (int y = 0; y < capture.height; ++y) {
        for (int x = 0; x < capture.width; ++x) {
            const auto* p = capture.rgb.data() + (std::size_t(y) * capture.width + x) * 3;
            bool near = true;
            // All three channels must be close: a wanted red of 0x33 with tolerance 4 accepts 0x2f
            // to 0x37.
            for (int c = 0; c < 3; ++c) near = near && std::abs(int{p[c]} - want[c]) <= tolerance;
            if (!near) continue;
            // Starts with a count of 0, since the first match is counted below like the others.
            if (!box) box = PixelBox{x, y, x, y, 0};
            box->left = std::min(box->left, x);
            box->right = std::max(box->right, x);
            box->top = std::min(box->top, y);
            box->bottom = std::max(box->bottom, y);
            ++box->count;
        }
    }
    return box;
}

}  // namespace vyn::test
