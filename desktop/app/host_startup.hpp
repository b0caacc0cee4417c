#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/runtime/env.hpp"
#include "desktop/platform/shell/window_shell.hpp"
#include "manifest/app_manifest.hpp"

namespace vyn::desktop {

inline constexpr int kFatalStartupExit = 101;

// One shell plugin in registration order. Its set-up runs when the application is
// built; a value ends the process with that exit code (a launch handed to the running
// instance ends with 0).
struct ShellPlugin {
    std::string name;
    std::function<std::optional<int>()> setup;
};

// Everything process start-up touches, so its order can be checked with fakes.
struct StartupServices {
    std::function<void(std::string_view level, std::string_view line)> app_log;
    std::function<void(std::string_view line)> write_stderr;
    // Builds the engine runtime and record; the error is fatal.
    std::function<std::expected<void, std::string>()> create_engine;
    // The core log ring's verbose switch and its note.
    std::function<void()> enable_verbose_logging;
    std::function<std::vector<ShellPlugin>()> plugins;
    // Registers the managed states (UpdateState … EngineState) in their order.
    std::function<void(std::vector<std::string>& trace)> manage_states;
    std::function<std::expected<std::unique_ptr<platform::WindowShell>, std::string>(const manifest::AppManifest&)>
        make_shell;
    // Connects the command dispatcher to the shell.
    std::function<void(platform::WindowShell&)> install_invoke_handler;
    // The set-up hook, at the ready event after the manifest's windows exist.
    std::function<void(platform::WindowShell&)> app_setup;
    std::function<void(platform::RunEvent)> on_run_event;
};

// The process's start-up; returns the exit code (101 for a fatal start-up error).
// `trace`, when given, receives the steps in the order they ran.
int run_host(const StartupServices& services, const runtime::Env& env, std::vector<std::string>* trace = nullptr);

// The manifest built on a thread with an 8 MiB stack.
std::expected<manifest::AppManifest, std::string> build_manifest_on_large_stack();

platform::WindowSpec window_spec(const manifest::ManifestWindow& window);

}  // namespace vyn::desktop
