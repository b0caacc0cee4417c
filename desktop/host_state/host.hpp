#pragma once

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

// The host's parts are named here and defined on the floor that owns each; a part is
// used only where its own header is included.
namespace vyn::platform {
class AudioHost;
}
namespace vyn::desktop::platform {
class Autostart;
class DesktopNotifier;
class EventEmitter;
class GlobalKeys;
class KnownFolders;
class NotificationBus;
class SettingsLauncher;
class SettledCycle;
class ShellUpdater;
}  // namespace vyn::desktop::platform
namespace vyn::desktop::update {
struct UpdateState;
}
namespace vyn::desktop::integration {
class DeepLinks;
struct DesktopHost;
struct DesktopState;
struct LaunchState;
struct LinkState;
struct MeetingState;
}  // namespace vyn::desktop::integration
namespace vyn::desktop::commands {
class CommandHost;
}

namespace vyn::desktop {

struct EngineState;
struct InboundState;

// The running host's parts, built once by start-up (desktop/app/main) in its numbered
// steps and kept for the process's life: the states the commands and the host's threads
// share, and the facilities the host offers through interfaces. Each thread and each
// command keeps its own copy of the pointer to it.
//
// Every part is filled before the shell accepts invocations, apart from the two that
// need the windows, which desktop set-up fills on the main thread. A host built by a
// test has only the parts it drives; an empty one is a part this host does not have.
struct Host {
    explicit Host(std::string version) : package_version(std::move(version)) {}
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    const std::string package_version;

    // The shared states, in the order start-up makes them.
    std::shared_ptr<update::UpdateState> update;
    std::shared_ptr<integration::LinkState> links;
    std::shared_ptr<integration::LaunchState> launch_at_login;
    std::shared_ptr<integration::DeepLinks> deep_links;
    std::shared_ptr<integration::MeetingState> meetings;
    std::shared_ptr<integration::DesktopState> desktop;
    std::shared_ptr<InboundState> inbound;
    std::shared_ptr<EngineState> engine;

    // The facilities.
    std::shared_ptr<platform::ShellUpdater> updater;
    std::shared_ptr<platform::KnownFolders> folders;
    std::shared_ptr<platform::Autostart> autostart;
    std::shared_ptr<platform::SettingsLauncher> settings_launcher;
    std::shared_ptr<platform::EventEmitter> events;
    std::shared_ptr<platform::SettledCycle> settled_cycle;
    std::shared_ptr<platform::NotificationBus> notification_bus;
    std::shared_ptr<platform::DesktopNotifier> notifier;
    std::shared_ptr<vyn::platform::AudioHost> audio_host;
    // The command layer's threads and bodies.
    std::shared_ptr<commands::CommandHost> commands;

    // Filled by desktop set-up once the windows exist; read from any thread.
    std::atomic<std::shared_ptr<integration::DesktopHost>> desktop_host;
    std::atomic<std::shared_ptr<platform::GlobalKeys>> global_keys;
};

// The part that code relies on start-up having made; an empty one is a start-up fault
// naming the part.
template <class T>
T& required(const std::shared_ptr<T>& part, std::string_view name) {
    if (!part) {
        throw std::logic_error("host part " + std::string(name) +
                               " is missing: start-up makes every part before the shell runs");
    }
    return *part;
}

}  // namespace vyn::desktop
