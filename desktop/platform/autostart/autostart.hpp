#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace vyn::desktop::platform {

// The session's start-at-login registration of this application, started with
// `--minimized`. Each operation gives the system's error text on failure.
class Autostart {
  public:
    virtual ~Autostart() = default;
    virtual std::expected<void, std::string> enable() = 0;
    // A registration that is not there is no error.
    virtual std::expected<void, std::string> disable() = 0;
    virtual std::expected<bool, std::string> is_enabled() = 0;
};

// The file name of the application's desktop entry: `<app identifier>.desktop`.
std::string desktop_entry_file_name();

// An XDG autostart entry `<config home>/autostart/<desktop_entry_file_name()>` that
// starts `executable` with `--minimized`. The config home is XDG_CONFIG_HOME (absolute)
// or $HOME/.config, read on every call.
std::unique_ptr<Autostart> make_xdg_autostart(std::filesystem::path executable);

// The entry's bytes for an executable.
std::string autostart_entry_text(const std::filesystem::path& executable);

// One argument of a desktop entry's Exec key, quoted and escaped as the Desktop Entry
// rules want it inside the key's value ("%" doubled, backslashes for the string).
std::string desktop_exec_argument(std::string_view argument);

// Whether the text of an autostart entry leaves it switched on: neither Hidden=true nor
// X-GNOME-Autostart-enabled=false in its [Desktop Entry] group.
bool autostart_entry_enabled(std::string_view text);

}  // namespace vyn::desktop::platform
