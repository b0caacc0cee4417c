#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "core/runtime/env.hpp"
#include "desktop/platform/autostart/autostart.hpp"
#include "desktop/platform/files/atomic_writer.hpp"
#include "desktop/platform/known_folders/known_folders.hpp"
#include "manifest/app_identity.hpp"

namespace vyn::desktop::platform {
namespace {


std::expected<std::filesystem::path, std::string> autostart_folder() {
    const auto& env = runtime::current_env();
    if (auto config = env.get("XDG_CONFIG_HOME"); config && config->starts_with('/')) {
        return std::filesystem::path(*config) / "autostart";
    }
    if (auto home = env.get("HOME"); home && home->starts_with('/')) {
        return std::filesystem::path(*home) / ".config" / "autostart";
    }
    return std::unexpected(std::string("neither XDG_CONFIG_HOME nor HOME is an absolute path"));
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

class XdgAutostart final : public Autostart {
  public:
    explicit XdgAutostart(std::filesystem::path executable) : executable_(std::move(executable)) {}

    std::expected<void, std::string> enable() override {
        auto folder = autostart_folder();
        if (!folder) return std::unexpected(folder.error());
        std::error_code ec;
        std::filesystem::create_directories(*folder, ec);
        if (ec) return std::unexpected(fmt::format("cannot create {}: {}", folder->string(), ec.message()));
        const auto path = *folder / desktop_entry_file_name();
        FileWriteLock lock(path);
        auto written = write_file_atomically(path, autostart_entry_text(executable_));
        if (!written) {
            return std::unexpected(fmt::format("cannot write {}: {}", path.string(), written.error().system_text));
        }
        return {};
    }

    std::expected<void, std::string> disable() override {
        auto folder = autostart_folder();
        if (!folder) return std::unexpected(folder.error());
        const auto path = *folder / desktop_entry_file_name();
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            return std::unexpected(fmt::format("cannot remove {}: {}", path.string(), std::strerror(errno)));
        }
        return {};
    }

    std::expected<bool, std::string> is_enabled() override {
        auto folder = autostart_folder();
        if (!folder) return std::unexpected(folder.error());
        const auto path = *folder / desktop_entry_file_name();
        std::error_code ec;
        const auto status = std::filesystem::status(path, ec);
        if (status.type() == std::filesystem::file_type::not_found) return false;
        std::ifstream in(path, std::ios::binary);
        if (ec || !in) {
            return std::unexpected(fmt::format("cannot read {}: {}", path.string(),
                                               ec ? ec.message() : std::string(std::strerror(errno))));
        }
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return autostart_entry_enabled(text);
    }

  private:
    std::filesystem::path executable_;
};

}  // namespace

std::string desktop_exec_argument(std::string_view argument) {
    // Quoting rule first (inside double quotes ", `, $ and \ take a backslash), then the
    // string rule doubles every backslash; a literal % is %%.
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
        quoted.push_back(c);
    }
    quoted.push_back('"');
    std::string out;
    for (char c : quoted) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '%': out += "%%"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

std::string desktop_entry_file_name() { return fmt::format("{}.desktop", manifest::kAppIdentifier); }

std::string autostart_entry_text(const std::filesystem::path& executable) {
    return fmt::format(
        "[Desktop Entry]\nType=Application\nName={}\nExec={} --minimized\nX-GNOME-Autostart-enabled=true\n",
        manifest::kProductName, desktop_exec_argument(executable.string()));
}

bool autostart_entry_enabled(std::string_view text) {
    bool in_entry = false;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const auto line = trim(text.substr(start, end - start));
        start = end + 1;
        if (line.starts_with("[")) {
            in_entry = line == "[Desktop Entry]";
            continue;
        }
        if (!in_entry) continue;
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const auto key = trim(line.substr(0, eq));
        const auto value = trim(line.substr(eq + 1));
        if (key == "Hidden" && value == "true") return false;
        if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
    }
    return true;
}

std::unique_ptr<Autostart> make_xdg_autostart(std::filesystem::path executable) {
    return std::make_unique<XdgAutostart>(std::move(executable));
}

}  // namespace vyn::desktop::platform
