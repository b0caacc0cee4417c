#include "desktop/platform/scheme_handler/icon_theme.hpp"

#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "desktop/platform/files/atomic_writer.hpp"
#include "desktop/platform/scheme_handler/user_data_folder.hpp"

namespace vyn::desktop::platform {

std::expected<std::filesystem::path, std::string> user_icon_folder() {
    auto data = user_data_folder();
    if (!data) return std::unexpected(data.error());
    return *data / "icons";
}

std::expected<void, std::string> install_theme_icons(std::string_view name,
                                                     std::span<const manifest::AppIconImage> images) {
    auto root = user_icon_folder();
    if (!root) return std::unexpected(root.error());
    for (const auto& image : images) {
        const auto folder = *root / "hicolor" / fmt::format("{0}x{0}", image.size) / "apps";
        const auto path = folder / fmt::format("{}.png", name);
        const std::string bytes(image.png.begin(), image.png.end());
        {
            std::ifstream in(path, std::ios::binary);
            if (in && std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) == bytes) {
                continue;
            }
        }
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) return std::unexpected(fmt::format("cannot create {}: {}", folder.string(), ec.message()));
        FileWriteLock lock(path);
        if (auto written = write_file_atomically(path, bytes); !written) {
            return std::unexpected(fmt::format("cannot write {}: {}", path.string(), written.error().system_text));
        }
    }
    return {};
}

}  // namespace vyn::desktop::platform
