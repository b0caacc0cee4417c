/*
 * Connects command names to small lambdas that hand the Host's parts and the command's arguments
 * to the integration functions, then turn the outcome into a Reply. A Reply holds either an
 * ordered JSON value or an error string, and the helpers at the top make that conversion for the
 * common result shapes. The lambdas capture nothing and look up the parts in the CommandEnv when a
 * command runs, so binding itself needs none of them. Structured results pass through JSON text
 * and are parsed back into the reply's JSON type.
 */
#include "desktop/setup/integration_commands.hpp"

#include "core/json/writer.hpp"
#include "desktop/commands/command_args.hpp"
#include "desktop/integration/desktop_facts.hpp"
#include "desktop/integration/global_shortcuts.hpp"
#include "desktop/integration/launch_at_login.hpp"
#include "desktop/integration/link_state.hpp"
#include "desktop/platform/autostart/autostart.hpp"
#include "desktop/platform/known_folders/xdg_known_folders.hpp"
#include "desktop/platform/settings_launcher/settings_launcher.hpp"
#include "desktop/update/install_layout.hpp"
#include "desktop/update/package_verification.hpp"

namespace vyn::desktop::setup {
namespace {

using commands::CommandEnv;
using commands::Reply;

// Success carries no value, so it becomes JSON null; a ShortcutError becomes its text, copied into
// a string the Reply can own.
Reply shortcut_reply(std::expected<void, integration::ShortcutError> result) {
    if (!result) return std::unexpected(std::string(integration::shortcut_error_text(result.error())));
    return nlohmann::ordered_json(nullptr);
}

// An empty optional gives null while an empty string stays a string, so the caller can tell no
// link from a link without text.
Reply text_or_null(const std::optional<std::string>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// Both true and false are successful answers; a failure passes on the integration call's error
// text unchanged.
Reply boolean_reply(std::expected<bool, std::string> result) {
    if (!result) return std::unexpected(result.error());
    return nlohmann::ordered_json(*result);
}

// Braced initialisation runs left to right, so the folders are asked for before autostart.
integration::LaunchContext launch_context(const CommandEnv& env) {
    return {required(env.host->folders, "KnownFolders"), required(env.host->autostart, "Autostart")};
}

// True when a stable executable path can be worked out from the known folders; the path itself is
// dropped. Without a folders part in the Host, a temporary XdgKnownFolders is used, so
// desktop_info does not depend on that part.
bool runs_from_install_layout(const CommandEnv& env) {
    if (const auto& folders = env.host->folders)
        return update::stable_executable_path(*folders).has_value();
    return update::stable_executable_path(platform::XdgKnownFolders{}).has_value();
}

}  // namespace

void bind_integration_commands(commands::CommandWiring& wiring) {
    using commands::ActionArgs;
    using commands::EnabledArgs;
    using commands::NoArgs;
    using commands::ShortcutArgs;
    using commands::TargetArgs;
    wiring
        .bind<ShortcutArgs>("set_global_shortcut",
                            [](const CommandEnv& env, ShortcutArgs& args) {
                                // global_keys is loaded on each call, so the command sees what
                                // set-up has stored by then. The loaded value lives until the full
                                // expression ends, which covers the whole integration call.
                                return shortcut_reply(integration::set_global_shortcut(
                                    required(env.host->desktop, "DesktopState"),
                                    required(env.host->global_keys.load(), "GlobalKeys"), args.action, args.accelerator));
                            })
        .bind<ActionArgs>("clear_global_shortcut",
                          [](const CommandEnv& env, ActionArgs& args) {
                              return shortcut_reply(integration::clear_global_shortcut(
                                  required(env.host->desktop, "DesktopState"),
                                  required(env.host->global_keys.load(), "GlobalKeys"), args.action));
                          })
        .bind<NoArgs>("get_global_shortcuts",
                      [](const CommandEnv& env, NoArgs&) -> Reply {
                          const auto statuses =
                              integration::get_global_shortcuts(required(env.host->desktop, "DesktopState"));
                          // Written by the program's own JSON writer and parsed again because the
                          // reply carries nlohmann's type. The text must be valid JSON, since
                          // parse throws otherwise.
                          return nlohmann::ordered_json::parse(json::write(statuses, json::Style::compact));
                      })
        .bind<NoArgs>("take_dial_link",
                      [](const CommandEnv& env, NoArgs&) {
                          return text_or_null(integration::take_dial_link(required(env.host->links, "LinkState")));
                      })
        .bind<NoArgs>("take_launch_link",
                      [](const CommandEnv& env, NoArgs&) {
                          return text_or_null(integration::take_launch_link(required(env.host->links, "LinkState")));
                      })
        .bind<NoArgs>("take_meeting_link",
                      [](const CommandEnv& env, NoArgs&) -> Reply {
                          auto link = integration::take_meeting_link(required(env.host->links, "LinkState"));
                          // Answered before the dereference below, which needs a link to be there.
                          if (!link) return nlohmann::ordered_json(nullptr);
                          return nlohmann::ordered_json::parse(json::write(*link, json::Style::compact));
                      })
        .bind<NoArgs>("get_launch_at_login",
                      [](const CommandEnv& env, NoArgs&) {
                          return boolean_reply(integration::get_launch_at_login(
                              required(env.host->launch_at_login, "LaunchState"), launch_context(env)));
                      })
        .bind<EnabledArgs>("set_launch_at_login",
                           [](const CommandEnv& env, EnabledArgs& args) {
                               // The reply is the boolean the integration call returns, not an
                               // echo of args.enabled.
                               return boolean_reply(integration::set_launch_at_login(
                                   required(env.host->launch_at_login, "LaunchState"), launch_context(env), args.enabled));
                           })
        .bind<NoArgs>("desktop_info",
                      [](const CommandEnv& env, NoArgs&) -> Reply {
                          // Decided from the build manifest's updater settings alone: if they
                          // yield no public key, the build reports that it takes no updates.
                          const bool takes_updates =
                              update::updater_public_key(update::updater_plugin_config(manifest::build_manifest())).has_value();
                          return nlohmann::ordered_json::parse(
                              integration::desktop_info_json(runs_from_install_layout(env), takes_updates));
                      })
        .bind<TargetArgs>("open_system_settings", [](const CommandEnv& env, TargetArgs& args) -> Reply {
            auto opened = integration::open_system_settings(required(env.host->settings_launcher, "SettingsLauncher"), args.target);
            // The error and the null below have different types, so this lambda needs its explicit
            // Reply return type.
            if (!opened) return std::unexpected(opened.error());
            return nlohmann::ordered_json(nullptr);
        });
}

}  // namespace vyn::desktop::setup
