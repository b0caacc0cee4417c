#include "desktop/app/host_startup.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/platform/shell/fake_window_shell.hpp"

namespace vyn::desktop {
namespace {

struct Harness final : StartupSteps {
    std::vector<std::string> log;
    std::vector<std::string> stderr_lines;
    std::string engine_error;
    std::string shell_error;
    std::optional<int> forwarded_exit;
    bool verbose = false;
    platform::FakeWindowShell* shell = nullptr;  // alive while run_host runs
    std::vector<platform::WindowSpec> windows;   // as app_setup saw them
    bool shell_built = false;

    void app_log(std::string_view level, std::string_view line) override {
        log.push_back(std::string(level) + " " + std::string(line));
    }
    void write_stderr(std::string_view line) override { stderr_lines.emplace_back(line); }
    std::expected<void, std::string> create_engine() override {
        if (!engine_error.empty()) return std::unexpected(engine_error);
        return {};
    }
    void enable_verbose_logging() override { verbose = true; }
    std::vector<ShellPlugin> plugins() override {
        std::vector<ShellPlugin> plugins;
        for (const char* name : {"windows-flavour-guard", "single-instance", "opener", "notification", "updater",
                                 "deep-link", "autostart", "global-shortcut"}) {
            plugins.push_back({name, {}});
        }
        plugins[1].setup = [this] { return forwarded_exit; };
        return plugins;
    }
    void make_states(std::vector<std::string>& states) override { states = {"UpdateState", "InboundState", "EngineState"}; }
    std::expected<std::unique_ptr<platform::WindowShell>, std::string> make_shell(const manifest::AppManifest&) override {
        if (!shell_error.empty()) return std::unexpected(shell_error);
        auto fake = std::make_unique<platform::FakeWindowShell>();
        shell = fake.get();
        shell_built = true;
        return fake;
    }
    void install_invoke_handler(platform::WindowShell&) override {}
    void app_setup(platform::WindowShell&) override { windows = shell->windows(); }
    void on_run_event(platform::RunEvent) override {}
};

TEST(HostStartup, OrderFromFirstLogLineToExit) {
    Harness h;
    runtime::MapEnv env;
    std::vector<std::string> trace;
    EXPECT_EQ(run_host(h, env, &trace), 0);
    EXPECT_EQ(trace, (std::vector<std::string>{
                         "log start", "engine", "plugin windows-flavour-guard", "plugin single-instance",
                         "plugin opener", "plugin notification", "plugin updater", "plugin deep-link",
                         "plugin autostart", "plugin global-shortcut", "state UpdateState", "state InboundState",
                         "state EngineState", "setup hook", "invoke handler", "manifest", "shell built", "windows",
                         "app setup", "exit requested"}));
    ASSERT_FALSE(h.log.empty());
    EXPECT_EQ(h.log.front(), "INFO desktop host start, version 0.2.57");
    EXPECT_FALSE(h.verbose);
}

TEST(HostStartup, MainWindowFromTheManifest) {
    Harness h;
    runtime::MapEnv env;
    run_host(h, env);
    const auto& windows = h.windows;
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].label, "main");
    EXPECT_EQ(windows[0].page, "index.html");
    EXPECT_EQ(windows[0].title, "VYN Softphone");
    EXPECT_EQ(windows[0].width, 380);
    EXPECT_EQ(windows[0].height, 640);
    EXPECT_FALSE(windows[0].visible);
    EXPECT_FALSE(windows[0].decorated);
    EXPECT_FALSE(windows[0].resizable);
}

TEST(HostStartup, VerboseSwitchEvenWhenEmpty) {
    Harness h;
    runtime::MapEnv env{{"TOVRA_SOFTPHONE_VERBOSE", ""}};
    std::vector<std::string> trace;
    run_host(h, env, &trace);
    EXPECT_TRUE(h.verbose);
    EXPECT_EQ(trace[2], "verbose");
}

TEST(HostStartup, FatalErrorsExit101) {
    {
        Harness h;
        h.engine_error = "failed to build the engine runtime: no threads";
        runtime::MapEnv env;
        EXPECT_EQ(run_host(h, env), 101);
        EXPECT_EQ(h.stderr_lines, (std::vector<std::string>{"failed to build the engine runtime: no threads\n"}));
        EXPECT_EQ(h.log.size(), 1u);
    }
    {
        Harness h;
        h.shell_error = "failed to initialize gtk: cannot open display :99";
        runtime::MapEnv env;
        EXPECT_EQ(run_host(h, env), 101);
        EXPECT_EQ(h.stderr_lines,
                  (std::vector<std::string>{
                      "error while building softphone: failed to initialize gtk: cannot open display :99\n"}));
    }
}

TEST(HostStartup, ForwardedSecondLaunchEndsWithZeroAfterTheFirstLogLine) {
    Harness h;
    h.forwarded_exit = 0;
    runtime::MapEnv env;
    std::vector<std::string> trace;
    EXPECT_EQ(run_host(h, env, &trace), 0);
    EXPECT_EQ(trace.back(), "exit by single-instance");
    EXPECT_EQ(h.log.front(), "INFO desktop host start, version 0.2.57");
    EXPECT_TRUE(h.shell_built);
    EXPECT_TRUE(h.windows.empty());
}

TEST(HostStartup, ManifestOnItsOwnLargeStack) {
    auto manifest = build_manifest_on_large_stack();
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->identifier, "tech.tovra.softphone");
    EXPECT_EQ(manifest->deep_link_schemes, (std::array<std::string_view, 4>{"tel", "sip", "sips", "tovra"}));
    EXPECT_EQ(manifest->update_public_key.size(), 152u);
}

}  // namespace
}  // namespace vyn::desktop
