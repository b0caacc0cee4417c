#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "core/runtime/env.hpp"
#include "desktop/integration/launch_at_login.hpp"
#include "desktop/platform/autostart/fake_autostart.hpp"
#include "desktop/platform/known_folders/fake_known_folders.hpp"
#include "tests/support/temp_dir.hpp"

namespace vyn::desktop::integration {
namespace {

struct LaunchFixture : ::testing::Test {
    test::TempDir dir = *test::TempDir::make("launch");
    platform::FakeKnownFolders folders;
    platform::FakeAutostart autostart;
    LaunchState state;
    LaunchContext context{folders, autostart};
    std::vector<std::string> log;

    void SetUp() override { folders.roaming_folder = dir.path() / "config"; }
    std::filesystem::path pref() const { return dir.path() / "config" / "launch-at-login-v1.json"; }
    std::string pref_text() const { return test::read_text_file(pref()); }
    void write_pref(std::string_view text) {
        std::filesystem::create_directories(pref().parent_path());
        std::ofstream(pref(), std::ios::binary) << text;
    }
    std::string reply(std::expected<bool, std::string> r) { return r ? (*r ? "true" : "false") : r.error(); }
    std::optional<std::string> stored() { return *state.registration_error.lock().value(); }
    void start_up() {
        ensure_launch_at_login_default(state, context, [&](std::string_view level, std::string_view line) {
            log.push_back(std::string(level) + " " + std::string(line));
        });
    }
};

TEST_F(LaunchFixture, FirstStartWritesTrueAndEnablesSilently) {
    start_up();
    EXPECT_EQ(pref_text(), "true");
    EXPECT_TRUE(autostart.enabled);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(reply(get_launch_at_login(state, context)), "true");
    // A later start finds the file and touches nothing, even when the entry was removed.
    autostart.enabled = false;
    start_up();
    EXPECT_FALSE(autostart.enabled);
    EXPECT_EQ(autostart.changes, 1);
}

TEST_F(LaunchFixture, FirstGetAppliesTheDefaultToo) {
    EXPECT_EQ(reply(get_launch_at_login(state, context)), "true");
    EXPECT_EQ(pref_text(), "true");
    start_up();
    EXPECT_EQ(autostart.changes, 1);
}

TEST_F(LaunchFixture, PreferenceFileContents) {
    struct Row {
        std::string_view text;
        std::string expected;  // "true", "false" or the start of the error
    };
    const Row rows[] = {
        {" \t\ntrue\r\n", "true"},
        {"false", "false"},
        {"yes", "invalid login preference: "},
        {"1", "invalid login preference: "},
        {"\"true\"", "invalid login preference: "},
        {"", "invalid login preference: "},
        {"true false", "invalid login preference: "},
    };
    for (const auto& row : rows) {
        write_pref(row.text);
        auto read = read_bool_pref_file(pref());
        const std::string got = read ? (read->value() ? "true" : "false") : read.error();
        EXPECT_TRUE(got.starts_with(row.expected)) << row.text << " -> " << got;
    }
    EXPECT_EQ(read_bool_pref_file(dir.path() / "none.json").value(), std::nullopt);
}

TEST_F(LaunchFixture, AnInvalidFileIsReportedAndNotRepaired) {
    write_pref("yes");
    start_up();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0].starts_with("WARN start at login: invalid login preference: ")) << log[0];
    EXPECT_EQ(pref_text(), "yes");
    EXPECT_EQ(autostart.changes, 0);
    EXPECT_TRUE(stored()->starts_with("invalid login preference: "));
    // get keeps replying the read failure until a set rewrites the file.
    EXPECT_TRUE(reply(get_launch_at_login(state, context)).starts_with("invalid login preference: "));
    EXPECT_EQ(reply(set_launch_at_login(state, context, false)), "false");
    EXPECT_EQ(pref_text(), "false");
    EXPECT_FALSE(stored());
    EXPECT_EQ(reply(get_launch_at_login(state, context)), "false");
}

TEST_F(LaunchFixture, RegistrationErrorLifecycle) {
    autostart.change_error = "permission denied";
    EXPECT_EQ(reply(set_launch_at_login(state, context, true)), "login registration change failed: permission denied");
    EXPECT_EQ(pref_text(), "true");  // nothing rolled back
    EXPECT_EQ(reply(get_launch_at_login(state, context)), "login registration change failed: permission denied");
    // The system comes into line with the file: get clears the error.
    autostart.change_error.reset();
    autostart.enabled = true;
    EXPECT_EQ(reply(get_launch_at_login(state, context)), "true");
    EXPECT_FALSE(stored());

    autostart.stuck = true;
    EXPECT_EQ(reply(set_launch_at_login(state, context, false)), "The operating system did not apply the login preference");
    EXPECT_EQ(pref_text(), "false");
    EXPECT_EQ(reply(get_launch_at_login(state, context)), "The operating system did not apply the login preference");
    autostart.stuck = false;
    EXPECT_EQ(reply(set_launch_at_login(state, context, false)), "false");
    EXPECT_FALSE(stored());

    autostart.query_error = "unreadable";
    EXPECT_EQ(reply(get_launch_at_login(state, context)), "login registration query failed: unreadable");
    EXPECT_FALSE(stored());
}

TEST_F(LaunchFixture, StartUpRegistrationFailureIsLoggedAndKept) {
    autostart.change_error = "read-only";
    start_up();
    EXPECT_EQ(log, (std::vector<std::string>{"WARN start at login: login registration change failed: read-only"}));
    EXPECT_EQ(pref_text(), "true");
    EXPECT_EQ(stored(), "login registration change failed: read-only");
    log.clear();
    start_up();  // the file has a value now: the registration is not tried again
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(autostart.changes, 1);
}

TEST_F(LaunchFixture, FolderFailures) {
    folders.roaming_folder.reset();
    EXPECT_TRUE(reply(set_launch_at_login(state, context, true)).starts_with("login preference directory unavailable: "));
    folders.roaming_folder = dir.path() / "blocker" / "config";
    std::ofstream(dir.path() / "blocker") << "x";
    EXPECT_TRUE(
        reply(set_launch_at_login(state, context, true)).starts_with("login preference directory creation failed: "));
    EXPECT_EQ(stage_launch_pref("launch-at-login-v1.json", true).error(), "login preference directory unavailable");
    if (::geteuid() != 0) {
        folders.roaming_folder = dir.path() / "ro";
        std::filesystem::create_directories(dir.path() / "ro");
        ::chmod((dir.path() / "ro").c_str(), 0500);
        EXPECT_TRUE(reply(set_launch_at_login(state, context, true)).starts_with("login preference staging failed: "));
    }
    EXPECT_EQ(autostart.changes, 0);
}

TEST_F(LaunchFixture, APoisonedLockRefusesBothCommandsAndSilencesStartUp) {
    try {
        (void)state.registration_error.with_lock([](auto&) -> int { throw std::runtime_error("inside"); });
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(reply(get_launch_at_login(state, context)), "login preference lock failed");
    EXPECT_EQ(reply(set_launch_at_login(state, context, true)), "login preference lock failed");
    start_up();
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(std::filesystem::exists(pref()));
}

// The XDG entry itself, in a private config home.
struct XdgAutostartFixture : ::testing::Test {
    test::TempDir dir = *test::TempDir::make("autostart");
    runtime::MapEnv env{{"HOME", (dir.path() / "home").string()}, {"XDG_CONFIG_HOME", (dir.path() / "cfg").string()}};
    runtime::ScopedEnv scoped{env};
    std::filesystem::path entry() const { return dir.path() / "cfg" / "autostart" / "tech.tovra.softphone.desktop"; }
};

TEST_F(XdgAutostartFixture, EnableDisableAndQuery) {
    auto autostart = platform::make_xdg_autostart("/opt/a b/100%/vyn");
    EXPECT_EQ(autostart->is_enabled(), false);
    EXPECT_EQ(autostart->disable(), (std::expected<void, std::string>{}));
    ASSERT_TRUE(autostart->enable());
    EXPECT_EQ(autostart->is_enabled(), true);
    EXPECT_EQ(test::read_text_file(entry()),
              "[Desktop Entry]\nType=Application\nName=VYN Softphone\nExec=\"/opt/a b/100%%/vyn\" --minimized\n"
              "X-GNOME-Autostart-enabled=true\n");
    ASSERT_TRUE(autostart->disable());
    EXPECT_FALSE(std::filesystem::exists(entry()));
    env.unset("XDG_CONFIG_HOME");
    ASSERT_TRUE(autostart->enable());
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "home" / ".config" / "autostart" / "tech.tovra.softphone.desktop"));
}

TEST(AutostartEntry, ExecQuotingAndDisabledMarks) {
    EXPECT_EQ(platform::desktop_exec_argument("/a b/c"), "\"/a b/c\"");
    EXPECT_EQ(platform::desktop_exec_argument("/a\"$`\\b%"), "\"/a\\\\\"\\\\$\\\\`\\\\\\\\b%%\"");
    EXPECT_TRUE(platform::autostart_entry_enabled("[Desktop Entry]\nExec=x\n"));
    EXPECT_FALSE(platform::autostart_entry_enabled("[Desktop Entry]\nHidden=true\n"));
    EXPECT_FALSE(platform::autostart_entry_enabled("[Desktop Entry]\nX-GNOME-Autostart-enabled = false\n"));
    EXPECT_TRUE(platform::autostart_entry_enabled("[Desktop Entry]\nHidden=false\n[Other]\nHidden=true\n"));
}

}  // namespace
}  // namespace vyn::desktop::integration
