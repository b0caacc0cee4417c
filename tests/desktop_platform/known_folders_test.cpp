#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>

#include "core/runtime/env.hpp"
#include "desktop/platform/known_folders/private_folder.hpp"
#include "desktop/platform/known_folders/xdg_known_folders.hpp"
#include "tests/support/temp_dir.hpp"

namespace vyn::desktop::platform {
namespace {

using runtime::MapEnv;
using std::filesystem::path;

TEST(XdgKnownFolders, ResolvesEachFolderFromTheEnvironment) {
    struct Case {
        const char* name;
        MapEnv env;
        std::optional<path> roaming, local, logs;
    };
    const std::string app = "tech.tovra.softphone";
    std::vector<Case> cases = {
        {"XDG values win", {{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/c"}, {"XDG_DATA_HOME", "/d"}, {"XDG_STATE_HOME", "/s"}},
         path("/c") / app, path("/d") / app, path("/s") / app / "logs"},
        {"HOME fallbacks", {{"HOME", "/h"}},
         path("/h/.config") / app, path("/h/.local/share") / app, path("/h/.local/state") / app / "logs"},
        {"relative XDG values are ignored", {{"HOME", "/h"}, {"XDG_CONFIG_HOME", "c"}, {"XDG_DATA_HOME", ""}},
         path("/h/.config") / app, path("/h/.local/share") / app, path("/h/.local/state") / app / "logs"},
        {"absolute XDG value without HOME", {{"XDG_CONFIG_HOME", "/c"}}, path("/c") / app, std::nullopt, std::nullopt},
        {"nothing resolves", {}, std::nullopt, std::nullopt, std::nullopt},
        {"empty HOME", {{"HOME", ""}}, std::nullopt, std::nullopt, std::nullopt},
        {"relative HOME", {{"HOME", "h"}}, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        XdgKnownFolders folders(c.env);
        EXPECT_EQ(folders.roaming(), c.roaming);
        EXPECT_EQ(folders.local(), c.local);
        EXPECT_EQ(folders.logs(), c.logs);
    }
}

TEST(XdgKnownFolders, ReadsTheInstalledEnvironmentOnEveryCall) {
    MapEnv env{{"HOME", "/first"}};
    runtime::ScopedEnv scoped(env);
    XdgKnownFolders folders;
    EXPECT_EQ(folders.roaming(), path("/first/.config/tech.tovra.softphone"));
    env.set("XDG_CONFIG_HOME", "/second");
    EXPECT_EQ(folders.roaming(), path("/second/tech.tovra.softphone"));
}

mode_t mode_of(const path& p) {
    struct stat info{};
    EXPECT_EQ(::stat(p.c_str(), &info), 0) << p;
    return info.st_mode & 07777;
}

TEST(CreatePrivateFolder, CreatesMissingParentsOwnerOnly) {
    auto dir = test::TempDir::make("folders");
    ASSERT_TRUE(dir) << dir.error();
    auto target = dir->path() / "a" / "b" / "tech.tovra.softphone";
    ASSERT_TRUE(create_private_folder(target));
    EXPECT_EQ(mode_of(dir->path() / "a"), 0700u);
    EXPECT_EQ(mode_of(dir->path() / "a" / "b"), 0700u);
    EXPECT_EQ(mode_of(target), 0700u);
}

TEST(CreatePrivateFolder, TightensAnExistingFolderAndRefusesAFile) {
    auto dir = test::TempDir::make("folders");
    ASSERT_TRUE(dir) << dir.error();
    auto target = dir->path() / "open";
    ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
    ASSERT_TRUE(create_private_folder(target));
    EXPECT_EQ(mode_of(target), 0700u);

    auto file = dir->write_file("plain", "x");
    ASSERT_TRUE(file);
    auto refused = create_private_folder(*file);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Not a directory");
    EXPECT_EQ(make_private_folder(*file), ENOTDIR);
    EXPECT_FALSE(create_private_folder(*file / "below"));
}

}  // namespace
}  // namespace vyn::desktop::platform
