// The autostart entry as the desktop's own tools read it.

#include <gtest/gtest.h>

#include <fstream>

#include "core/runtime/env.hpp"
#include "desktop/integration/launch_at_login.hpp"
#include "desktop/platform/autostart/autostart.hpp"
#include "desktop/platform/known_folders/fake_known_folders.hpp"
#include "tests/support/peer_process.hpp"
#include "tests/support/temp_dir.hpp"

namespace vyn::desktop::platform {
namespace {

struct Tool {
    int code;
    std::string output;
};

Tool run(const test::TempDir& dir, std::vector<std::string> argv) {
    const auto out = dir.file(argv[0] + ".txt");
    auto tool = test::PeerProcess::spawn({.name = argv[0],
                                           .argv = argv,
                                           .log_file = out,
                                           .env = {{"XDG_CONFIG_HOME", dir.file("cfg").string()},
                                                   {"XDG_CONFIG_DIRS", dir.file("none").string()}}});
    if (!tool) return {-1, tool.error()};
    auto code = tool->wait_exit(std::chrono::seconds(20));
    return {code.value_or(-1), test::read_text_file(out)};
}

TEST(AutostartEntry, ValidForAPathWithABlankAndAPercentAndSeenByDex) {
    auto dir = test::TempDir::make("autostart-tools");
    ASSERT_TRUE(dir);
    runtime::MapEnv env{{"XDG_CONFIG_HOME", dir->file("cfg").string()}, {"HOME", dir->file("home").string()}};
    runtime::ScopedEnv scoped(env);
    auto autostart = make_xdg_autostart("/opt/vyn soft/100%/vyn-softphone");
    FakeKnownFolders folders;
    folders.roaming_folder = dir->file("cfg") / "tech.tovra.softphone";
    integration::LaunchState state;
    integration::LaunchContext context{folders, *autostart};

    ASSERT_EQ(integration::get_launch_at_login(state, context), true);  // the first-run default
    const auto entry = dir->file("cfg") / "autostart" / "tech.tovra.softphone.desktop";
    const auto validated = run(*dir, {"desktop-file-validate", entry.string()});
    EXPECT_EQ(validated.code, 0) << validated.output;
    const auto listed = run(*dir, {"dex", "-a", "-d"});
    EXPECT_NE(listed.output.find("--minimized"), std::string::npos) << listed.output;

    ASSERT_EQ(integration::set_launch_at_login(state, context, false), false);
    EXPECT_EQ(run(*dir, {"dex", "-a", "-d"}).output.find("--minimized"), std::string::npos);
}

TEST(AutostartEntry, AnUnwritableAutostartFolderIsAStoredChangeFailure) {
    auto dir = test::TempDir::make("autostart-ro");
    ASSERT_TRUE(dir);
    std::filesystem::create_directories(dir->file("cfg"));
    // A file where the folder should be stops root as well as a read-only folder stops a user.
    std::ofstream(dir->file("cfg") / "autostart") << "x";
    runtime::MapEnv env{{"XDG_CONFIG_HOME", dir->file("cfg").string()}};
    runtime::ScopedEnv scoped(env);
    auto autostart = make_xdg_autostart("/opt/vyn");
    FakeKnownFolders folders;
    folders.roaming_folder = dir->file("prefs");
    integration::LaunchState state;
    integration::LaunchContext context{folders, *autostart};
    auto set = integration::set_launch_at_login(state, context, true);
    ASSERT_FALSE(set);
    EXPECT_TRUE(set.error().starts_with("login registration change failed: cannot create ")) << set.error();
    EXPECT_EQ(test::read_text_file(dir->file("prefs") / "launch-at-login-v1.json"), "true");
    EXPECT_EQ(integration::get_launch_at_login(state, context).error(), set.error());
}

}  // namespace
}  // namespace vyn::desktop::platform
