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

// The steps of process start-up, each through what owns it; run_host takes them in
// their order. The desktop binary implements them over GTK and the system, tests over
// fakes, so the order can be checked.
class StartupSteps {
  public:
    virtual ~StartupSteps() = default;

    virtual void app_log(std::string_view level, std::string_view line) = 0;
    virtual void write_stderr(std::string_view line) = 0;
    // Builds the engine runtime and record; the error is fatal.
    virtual std::expected<void, std::string> create_engine() = 0;
    // The core log ring's verbose switch and its note.
    virtual void enable_verbose_logging() = 0;
    virtual std::vector<ShellPlugin> plugins() = 0;
    // Makes the Host's states (UpdateState … EngineState) in their order; `trace`
    // receives their names.
    virtual void make_states(std::vector<std::string>& trace) = 0;
    virtual std::expected<std::unique_ptr<platform::WindowShell>, std::string> make_shell(
        const manifest::AppManifest& manifest) = 0;
    // Connects the command dispatcher to the shell.
    virtual void install_invoke_handler(platform::WindowShell& shell) = 0;
    // The set-up hook, at the ready event after the manifest's windows exist.
    virtual void app_setup(platform::WindowShell& shell) = 0;
    virtual void on_run_event(platform::RunEvent event) = 0;
};

// The process's start-up; returns the exit code (101 for a fatal start-up error).
// `trace`, when given, receives the steps in the order they ran.
int run_host(StartupSteps& steps, const runtime::Env& env, std::vector<std::string>* trace = nullptr);

// The manifest built on a thread with an 8 MiB stack.
std::expected<manifest::AppManifest, std::string> build_manifest_on_large_stack();

platform::WindowSpec window_spec(const manifest::ManifestWindow& window);

}  // namespace vyn::desktop
