#pragma once

// A window's pixels as the X server shows them, read with XGetImage, so that a test can find
// a control by its colour on the screen and keep the picture.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vyn::test {

struct WindowCapture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;  // row by row, three bytes a pixel
};

struct PixelBox {
    int left = 0, top = 0, right = 0, bottom = 0;  // inclusive
    int count = 0;                                 // matching pixels inside
    int centre_x() const { return (left + right) / 2; }
    int centre_y() const { return (top + bottom) / 2; }
};

// Reads the window `window_id` (an X window id, decimal or 0x hex) on `display` (":99").
std::expected<WindowCapture, std::string> capture_window(const std::string& display, const std::string& window_id);

// Writes the capture as a binary PPM picture, making its folder.
std::expected<void, std::string> write_ppm(const WindowCapture& capture, const std::filesystem::path& path);

// The bounding box of the pixels within `tolerance` of the colour (0xRRGGBB) on each
// channel, or nothing when no pixel matches.
std::optional<PixelBox> find_colour(const WindowCapture& capture, std::uint32_t rgb, int tolerance);

}  // namespace vyn::test
