#include "desktop/app/host_startup.hpp"

#include <pthread.h>

#include <cstring>

#include <fmt/format.h>

namespace vyn::desktop {

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

void note(std::vector<std::string>* trace, std::string step) {
    if (trace) trace->push_back(std::move(step));
}

int fatal(StartupSteps& s, std::string_view message) {
    s.write_stderr(fmt::format("{}\n", message));
    return kFatalStartupExit;
}

}  // namespace

platform::WindowSpec window_spec(const manifest::ManifestWindow& window) {
    return platform::WindowSpec{
        .label = std::string(window.label),
        .page = std::string(window.page),
        .url = {},
        .title = std::string(window.title),
        .width = window.width,
        .height = window.height,
        .visible = window.visible,
        .decorated = window.decorated,
        .resizable = window.resizable,
    };
}

std::expected<manifest::AppManifest, std::string> build_manifest_on_large_stack() {
    struct Job {
        std::optional<manifest::AppManifest> result;
        bool failed = false;
    } job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextStack);
    pthread_t thread;
    const int rc = pthread_create(
        &thread, &attr,
        [](void* arg) -> void* {
            auto& j = *static_cast<Job*>(arg);
            try {
                j.result = manifest::build_manifest();
            } catch (...) {
                j.failed = true;
            }
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) return std::unexpected(fmt::format("unable to create thread with 8MiB stack: {}", std::strerror(rc)));
    pthread_join(thread, nullptr);
    if (job.failed || !job.result) {
        return std::unexpected(std::string("the generated application context failed while it was created"));
    }
    return std::move(*job.result);
}

int run_host(StartupSteps& s, const runtime::Env& env, std::vector<std::string>* trace) {
    s.app_log("INFO", fmt::format("desktop host start, version {}", manifest::kAppVersion));
    note(trace, "log start");

    if (auto engine = s.create_engine(); !engine) return fatal(s, engine.error());
    note(trace, "engine");

    if (env.get("TOVRA_SOFTPHONE_VERBOSE")) {
        s.enable_verbose_logging();
        note(trace, "verbose");
    }

    const auto plugins = s.plugins();
    for (const auto& plugin : plugins) note(trace, "plugin " + plugin.name);
    std::vector<std::string> states;
    s.make_states(states);
    for (auto& state : states) note(trace, "state " + state);
    note(trace, "setup hook");
    note(trace, "invoke handler");

    auto manifest = build_manifest_on_large_stack();
    if (!manifest) return fatal(s, manifest.error());
    note(trace, "manifest");

    auto shell = s.make_shell(*manifest);
    if (!shell) return fatal(s, fmt::format("error while building softphone: {}", shell.error()));
    auto& window_shell = **shell;
    for (const auto& plugin : plugins) {
        if (!plugin.setup) continue;
        if (auto exit_code = plugin.setup()) {
            note(trace, "exit by " + plugin.name);
            return *exit_code;
        }
    }
    s.install_invoke_handler(window_shell);
    note(trace, "shell built");

    return window_shell.run([&](platform::RunEvent event) {
        if (event == platform::RunEvent::ready) {
            for (const auto& window : manifest->windows) {
                if (auto created = window_shell.create_window(window_spec(window)); !created) {
                    s.write_stderr(fmt::format("error while running softphone: {}\n", created.error()));
                    std::exit(kFatalStartupExit);
                }
            }
            note(trace, "windows");
            s.app_setup(window_shell);
            note(trace, "app setup");
        }
        s.on_run_event(event);
        if (event == platform::RunEvent::exit_requested) note(trace, "exit requested");
    });
}

}  // namespace vyn::desktop
