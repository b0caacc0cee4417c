#include "desktop/integration/desktop_files.hpp"

#include <fstream>
#include <iterator>

#include "core/runtime/utf8.hpp"
#include "desktop/platform/files/atomic_writer.hpp"
#include "desktop/platform/known_folders/known_folders.hpp"

namespace vyn::desktop::integration {
namespace {

// Caller holds the destination's FileWriteLock.
void write_locked(const std::filesystem::path& path, std::string_view bytes) {
    (void)platform::create_private_folder(path.parent_path());
    (void)platform::write_file_atomically(path, bytes);
}

}  // namespace

std::optional<std::filesystem::path> config_file_path(DesktopState& state, std::string_view name) {
    auto folder = copy_of(state.config_dir);
    if (!folder) return std::nullopt;
    return *folder / name;
}

std::optional<std::string> read_desktop_file(DesktopState& state, std::string_view name) {
    auto path = config_file_path(state, name);
    if (!path) return std::nullopt;
    std::ifstream in(*path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad() || !runtime::is_valid_utf8(text)) return std::nullopt;
    return text;
}

void write_config_file(DesktopState& state, std::string_view name, std::string_view bytes) {
    auto path = config_file_path(state, name);
    if (!path) return;
    platform::FileWriteLock lock(*path);
    write_locked(*path, bytes);
}

void save_desktop_prefs(DesktopState& state) {
    auto path = config_file_path(state, kDesktopPrefsFile);
    if (!path) return;
    platform::FileWriteLock lock(*path);
    std::string text = desktop_prefs_file_text(copy_of(state.prefs));
    write_locked(*path, text);
}

void load_desktop_prefs(DesktopState& state) {
    auto text = read_desktop_file(state, kDesktopPrefsFile);
    if (!text) return;
    auto prefs = parse_desktop_prefs(*text);
    if (!prefs) return;
    *lock_ignoring_poison(state.prefs) = *prefs;
}

void save_window_state(DesktopState& state) {
    auto path = config_file_path(state, kWindowStateFile);
    if (!path) return;
    platform::FileWriteLock lock(*path);
    auto window = copy_of(state.saved_window);
    if (!window) return;
    write_locked(*path, saved_window_file_text(*window));
}

std::optional<SavedWindow> read_saved_window(DesktopState& state) {
    auto text = read_desktop_file(state, kWindowStateFile);
    if (!text) return std::nullopt;
    return parse_saved_window(*text);
}

}  // namespace vyn::desktop::integration
