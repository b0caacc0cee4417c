#pragma once

#include "core/runtime/env.hpp"
#include "desktop/platform/known_folders/known_folders.hpp"

namespace vyn::desktop::platform {

// The XDG base directories: $XDG_CONFIG_HOME (else ~/.config), $XDG_DATA_HOME (else
// ~/.local/share) and $XDG_STATE_HOME (else ~/.local/state), each joined with the
// application's folder. A relative XDG value is ignored, as the XDG rules say. GLib
// keeps its first answer for the life of the process, so the environment is read here
// on every call instead.
class XdgKnownFolders final : public KnownFolders {
  public:
    // Reads the installed Env (runtime::current_env()) unless given one.
    XdgKnownFolders() = default;
    explicit XdgKnownFolders(const runtime::Env& env) : env_(&env) {}

    std::optional<std::filesystem::path> roaming() const override;
    std::optional<std::filesystem::path> local() const override;
    std::optional<std::filesystem::path> logs() const override;

  private:
    std::optional<std::filesystem::path> base(std::string_view variable,
                                              std::string_view home_relative) const;
    const runtime::Env& env() const;

    const runtime::Env* env_ = nullptr;
};

}  // namespace vyn::desktop::platform
