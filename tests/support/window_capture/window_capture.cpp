/*
 * Reads a window's pixels straight from the X server through Xlib and keeps them as packed RGB
 * bytes, row by row from the top. capture_window opens its own connection for each call and closes
 * it on return, so nothing is shared between captures. write_ppm and find_colour work on the
 * finished copy alone and need no display.
 */
#include "tests/support/window_capture/window_capture.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <fstream>
#include <memory>

namespace vyn::test {
namespace {

// Cuts one colour out of a pixel and scales it to 8 bits: mask 0xf800 is 5 bits wide, so its full
// value 31 becomes 31 << 3 = 248. An empty mask gives 0, which also avoids shifting by the full
// width of the type.
std::uint8_t channel(unsigned long pixel, unsigned long mask) {
    if (mask == 0) return 0;
    const auto shift = std::countr_zero(mask);
    const auto width = std::popcount(mask);
    const auto value = (pixel & mask) >> shift;
    return static_cast<std::uint8_t>(width >= 8 ? value >> (width - 8) : value << (8 - width));
}

// XDestroyImage is a macro, so it needs a function around it to be a deleter.
struct ImageFree {
    void operator()(XImage* image) const { XDestroyImage(image); }
};

}  // namespace

std::expected<WindowCapture, std::string> capture_window(const std::string& display, const std::string& window_id) {
    // Declared before the image, so the image is freed first and the connection closed last, on
    // every return path.
    std::unique_ptr<Display, int (*)(Display*)> x(XOpenDisplay(display.c_str()), XCloseDisplay);
    if (!x) return std::unexpected("cannot open display " + display);
    char* end = nullptr;
    // Base 0 lets the prefix choose the base, so 0x1f and 31 name the same window.
    const auto window = static_cast<Window>(std::strtoul(window_id.c_str(), &end, 0));
    if (end == window_id.c_str()) return std::unexpected("not a window id: " + window_id);
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(x.get(), window, &attributes)) return std::unexpected("no window " + window_id);
    // The window must be mapped and lie within the screen, or the server answers XGetImage with a
    // BadMatch error. Size and position are relative to the window, without its border.
    std::unique_ptr<XImage, ImageFree> image(
        XGetImage(x.get(), window, 0, 0, static_cast<unsigned>(attributes.width), static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap));
    if (!image) return std::unexpected("cannot read the pixels of window " + window_id);
    WindowCapture out{attributes.width, attributes.height, {}};
    out.rgb.reserve(std::size_t(out.width) * out.height * 3);
    for (int y = 0; y < out.height; ++y) {
        for (int x_at = 0; x_at < out.width; ++x_at) {
            // XGetPixel deals with the image's byte order and bits per pixel, so only the colour
            // masks are left to apply.
            const auto pixel = XGetPixel(image.get(), x_at, y);
            out.rgb.push_back(channel(pixel, image->red_mask));
            out.rgb.push_back(channel(pixel, image->green_mask));
            out.rgb.push_back(channel(pixel, image->blue_mask));
        }
    }
    return out;
}

std::expected<void, std::string> write_ppm(const WindowCapture& capture, const std::filesystem::path& path) {
    std::error_code ec;
    // A failure here is left to the opening of the file, which reports it with the path.
    std::filesystem::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary);
    if (!out) return std::unexpected("cannot write " + path.string());
    // P6 is the binary form of PPM; 255 is the highest channel value, and the raw bytes start
    // right after that line.
    out << "P6\n" << capture.width << ' ' << capture.height << "\n255\n";
    out.write(reinterpret_cast<const char*>(capture.rgb.data()), static_cast<std::streamsize>(capture.rgb.size()));
    if (!out) return std::unexpected("cannot write " + path.string());
    return {};
}

// The colour is split into red, green and blue to match the byte order of rgb. With tolerance 0
// only the exact colour matches.
std::optional<PixelBox> find_colour(const WindowCapture& capture, std::uint32_t rgb, int tolerance) {
    const int want[3] = {static_cast<int>(rgb >> 16 & 0xff), static_cast<int>(rgb >> 8 & 0xff), static_cast<int>(rgb & 0xff)};
    std::optional<PixelBox> box;
    for (int y = 0; y < capture.height; ++y) {
        for (int x = 0; x < capture.width; ++x) {
            const auto* p = capture.rgb.data() + (std::size_t(y) * capture.width + x) * 3;
            bool near = true;
            for (int c = 0; c < 3; ++c) near = near && std::abs(int{p[c]} - want[c]) <= tolerance;
            if (!near) continue;
            // The first match makes a box of one pixel, whose edges the later ones push outwards.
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
