/*
 * Exercises log_folder and app_log, the latter against real files. The fixture supplies a temp
 * home and a clock that stands at 1700000123 s, so an expected line is known to the byte, and
 * current() reads app.log back. The tests go from the choice of folder and the line format to
 * permissions, rotation into app.log.1 and two threads writing at once. Dropped lines and failed
 * rotations are judged by the files left behind.
 */
#include "desktop/logs/app_log.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/clock.hpp"
#include "core/runtime/env.hpp"
#include "tests/logs/log_folder_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace vyn::desktop::logs {
namespace {

namespace fs = std::filesystem;
using runtime::MapEnv;

struct FolderCase {
    const char* name;
    MapEnv env;
    std::optional<fs::path> folder;
};

TEST(AppLogFolder, ResolvesFromTheEnvironmentInItsOrder) {
    // A non-empty LOCALAPPDATA decides alone. Otherwise HOME must be non-empty even where
    // XDG_STATE_HOME supplies the path, so XDG_STATE_HOME=/s without HOME gives nullopt. An empty
    // variable counts as not set: HOME=/h with an empty state home gives the folder under
    // /h/.local/state.
    const std::vector<FolderCase> cases{
        {"local app data wins", {{"LOCALAPPDATA", "/l"}, {"HOME", "/h"}, {"XDG_STATE_HOME", "/s"}},
         fs::path("/l/tech.tovra.softphone/logs")},
        {"local app data alone", {{"LOCALAPPDATA", "/l"}}, fs::path("/l/tech.tovra.softphone/logs")},
        {"empty local app data, state home", {{"LOCALAPPDATA", ""}, {"HOME", "/h"}, {"XDG_STATE_HOME", "/s"}},
         fs::path("/s/tech.tovra.softphone/logs")},
        {"home without state home", {{"HOME", "/h"}}, fs::path("/h/.local/state/tech.tovra.softphone/logs")},
        {"empty state home", {{"HOME", "/h"}, {"XDG_STATE_HOME", ""}},
         fs::path("/h/.local/state/tech.tovra.softphone/logs")},
        {"state home without home", {{"XDG_STATE_HOME", "/s"}}, std::nullopt},
        {"empty home", {{"HOME", ""}, {"XDG_STATE_HOME", "/s"}}, std::nullopt},
        {"nothing", {}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(log_folder(c.env), c.folder) << c.name;
}

using AppLogTest = LogFolderTest;

TEST_F(AppLogTest, WritesOneLinePerCallWithLineFeedsAsBlanks) {
    struct Case {
        const char* level;
        std::string message;
        std::string line;
    };
    // Each line feed becomes one blank, so "\n\n" leaves two blanks after the separator, while a
    // carriage return or a NUL passes through. The NUL row states its lengths because a string
    // made from the bare literal would end at the NUL: 8 bytes of message, and 10+1+9+1+8+1 = 30
    // bytes of line.
    const std::vector<Case> cases{
        {"INFO", "desktop host start, version 1.2.3", "1700000123 INFO desktop host start, version 1.2.3\n"},
        {"WARN", "a\nb", "1700000123 WARN a b\n"},
        {"ERROR", "a\r\nb", "1700000123 ERROR a\r b\n"},
        {"CORE", "", "1700000123 CORE \n"},
        {"SIP-IN", "\n\n", "1700000123 SIP-IN   \n"},
        {"free word", std::string("nul\0byte", 8), std::string("1700000123 free word nul\0byte\n", 30)},
    };
    std::string expected;
    for (const auto& c : cases) {
        app_log(c.level, c.message);
        expected += c.line;
    }
    // Comparing the whole file also shows that calls append in order and add nothing between the
    // lines.
    EXPECT_EQ(current(), expected);
}

TEST_F(AppLogTest, TimeBeforeTheEpochIsWrittenAsZero) {
    clock_.set_wall(runtime::WallTime{} - std::chrono::seconds{5});
    app_log("INFO", "x");
    // 1999 ms is cut to 1 s, not rounded to 2.
    clock_.set_wall(runtime::WallTime{std::chrono::milliseconds{1999}});
    app_log("INFO", "y");
    EXPECT_EQ(current(), "0 INFO x\n1 INFO y\n");
}

TEST_F(AppLogTest, CreatesMissingFoldersPrivate) {
    app_log("INFO", "x");
    for (fs::path p : {dir_->path() / "state", dir_->path() / "state" / "tech.tovra.softphone", folder()}) {
        struct stat st {};
        ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
        // Folders must be exactly 0700, the parents made on the way included. For the file below,
        // only the bits of group and others are required to be clear.
        EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
    }
    struct stat st {};
    ASSERT_EQ(::stat((folder() / "app.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u);
}

TEST_F(AppLogTest, HomeFolderPathIsUsedWithoutStateHome) {
    env_.unset("XDG_STATE_HOME");
    app_log("INFO", "x");
    // The path is spelled out because current() looks below the state folder, which is not used
    // here.
    EXPECT_EQ(test::read_text_file(dir_->path() / ".local/state/tech.tovra.softphone/logs/app.log"),
              "1700000123 INFO x\n");
}

TEST_F(AppLogTest, DropsTheLineWhenThereIsNoFolder) {
    // The state folder alone is not enough: HOME is required.
    env_.unset("HOME");
    app_log("INFO", "x");
    EXPECT_FALSE(fs::exists(dir_->path() / "state"));

    // A folder that cannot be made (its parent is a file) drops the line without a fault.
    env_.set("HOME", dir_->path().string());
    ASSERT_TRUE(dir_->write_file("blocker", "file"));
    env_.set("XDG_STATE_HOME", (dir_->path() / "blocker").string());
    app_log("INFO", "x");
    EXPECT_EQ(test::read_text_file(dir_->path() / "blocker"), "file");
}

// Truncates first, so the file ends up with exactly the given size whatever it held. The folder
// must exist already, as an ofstream does not create it.
void write_bytes(const fs::path& file, std::size_t size, char fill) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << std::string(size, fill);
}

TEST_F(AppLogTest, RotatesOnlyAboveTwoMebibytes) {
    // This call is here to create the folder that write_bytes needs.
    app_log("INFO", "make folder");
    // The size is checked before the line is written and has to exceed the limit. At exactly
    // kRotateAboveBytes the line is still appended, which takes the file past the limit without a
    // rotation.
    write_bytes(folder() / "app.log", kRotateAboveBytes, 'a');
    app_log("INFO", "kept");
    EXPECT_FALSE(fs::exists(folder() / "app.log.1"));
    EXPECT_EQ(fs::file_size(folder() / "app.log"), kRotateAboveBytes + std::string("1700000123 INFO kept\n").size());

    write_bytes(folder() / "app.log", kRotateAboveBytes + 1, 'b');
    // The 10 bytes of an older app.log.1 have to disappear: rotation replaces that file and does
    // not append to it.
    write_bytes(folder() / "app.log.1", 10, 'o');
    app_log("INFO", "fresh");
    EXPECT_EQ(current(), "1700000123 INFO fresh\n");
    EXPECT_EQ(fs::file_size(folder() / "app.log.1"), kRotateAboveBytes + 1);
    EXPECT_EQ(test::read_text_file(folder() / "app.log.1"), std::string(kRotateAboveBytes + 1, 'b'));
}

TEST_F(AppLogTest, FailedRotationAppendsToTheLargeFile) {
    app_log("INFO", "make folder");
    write_bytes(folder() / "app.log", kRotateAboveBytes + 1, 'b');
    // A non-empty folder in the way makes the rename fail.
    fs::create_directories(folder() / "app.log.1" / "held");
    app_log("INFO", "still here");
    EXPECT_EQ(fs::file_size(folder() / "app.log"),
              kRotateAboveBytes + 1 + std::string("1700000123 INFO still here\n").size());

    fs::remove_all(folder() / "app.log.1");
    // The earlier failure is not remembered: the file is still too large, so this call tries the
    // rotation again and now succeeds.
    app_log("INFO", "rotated now");
    EXPECT_EQ(current(), "1700000123 INFO rotated now\n");
}

TEST_F(AppLogTest, ConcurrentCallersWriteWholeLines) {
    constexpr int kLines = 300;
    // Long messages of a single letter make it visible when bytes of one writer land inside a line
    // of the other.
    const std::string left(500, 'L');
    const std::string right(500, 'R');
    {
        // Both threads are joined where this block ends, so the file is complete before it is
        // read.
        std::jthread a([&] { for (int i = 0; i < kLines; ++i) app_log("INFO", left); });
        std::jthread b([&] { for (int i = 0; i < kLines; ++i) app_log("WARN", right); });
    }
    std::istringstream lines(current());
    std::string line;
    int lefts = 0, rights = 0;
    // The order of the two writers is left open; only whole lines and their counts are checked.
    while (std::getline(lines, line)) {
        if (line == "1700000123 INFO " + left) ++lefts;
        else if (line == "1700000123 WARN " + right) ++rights;
        else ADD_FAILURE() << "torn line of " << line.size() << " bytes";
    }
    EXPECT_EQ(lefts, kLines);
    EXPECT_EQ(rights, kLines);
}

}  // namespace
}  // namespace vyn::desktop::logs
