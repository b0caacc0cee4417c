/*
 * Checks the small text files that the updater keeps in the roaming folder, and the mapping from a
 * running binary to its path through the `current` link. Folders gives a case its own temporary
 * roots, while a FakeKnownFolders with nothing set stands for a system that offers none. The
 * readers treat odd content differently: the install id is trimmed and replaced when invalid, the
 * channel is trimmed and falls back to stable, and the receipt has to match the running version
 * exactly.
 */
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "desktop/platform/known_folders/fake_known_folders.hpp"
#include "desktop/update/install_layout.hpp"
#include "desktop/update/state_files.hpp"
#include "tests/support/temp_dir.hpp"

namespace vyn::desktop::update {
namespace {

namespace fs = std::filesystem;

struct Folders {
    test::TempDir dir = *test::TempDir::make("update");
    platform::FakeKnownFolders folders;
    // Sets the paths without creating the folders, so tests can see whether the code under test
    // makes them.
    Folders() {
        folders.roaming_folder = dir.path() / "roaming" / "tech.tovra.softphone";
        folders.local_folder = dir.path() / "local" / "tech.tovra.softphone";
    }
    fs::path roaming(std::string_view name) const { return *folders.roaming_folder / name; }
    // Creates the folder when needed. Binary mode keeps the bytes as given, which the rows with
    // line breaks and non-text bytes depend on.
    void write(std::string_view name, std::string_view text) const {
        fs::create_directories(*folders.roaming_folder);
        std::ofstream(roaming(name), std::ios::binary) << text;
    }
    std::string read(std::string_view name) const { return test::read_text_file(roaming(name)); }
};

// Stricter than what load_install_id accepts from an existing file: upper-case digits are kept
// there, but a newly made id must be lower case.
bool lower_hex_id(const std::string& id) {
    return id.size() == 32 && id.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(InstallId, KeepsAValidFileAndReplacesAnythingElse) {
    const std::string valid = "0123456789abcdefABCDEF0123456789";
    struct Row {
        std::string content;
        bool kept;
    };
    // `valid` has 32 digits, so dropping one gives 31 and adding one gives 33, which covers both
    // sides of the length. The rows with "g" and the byte 0xff keep the length at 32 and fail on
    // the character alone.
    const Row rows[] = {
        {valid, true},
        {valid + "\n", true},
        {"  " + valid + "\t", true},
        {valid.substr(1), false},
        {valid + "0", false},
        {"g" + valid.substr(1), false},
        {"", false},
        {std::string("\xff") + valid.substr(1), false},
    };
    for (const auto& row : rows) {
        Folders f;
        f.write("install-id.txt", row.content);
        const auto id = load_install_id(f.folders);
        if (row.kept) {
            EXPECT_EQ(id, valid) << row.content;
            EXPECT_EQ(f.read("install-id.txt"), row.content) << "not rewritten";
        } else {
            // The file must hold exactly the returned id, without a line break, so that the next
            // load gives the same one.
            EXPECT_TRUE(lower_hex_id(id)) << id;
            EXPECT_EQ(f.read("install-id.txt"), id);
        }
    }
}

TEST(InstallId, MissingFileIsMadeOnceAndNoFolderGivesAFreshIdEachTime) {
    Folders f;
    // Neither the folder nor the file exists yet; the second load returning the same id shows that
    // the first one stored it.
    const auto first = load_install_id(f.folders);
    EXPECT_TRUE(lower_hex_id(first));
    EXPECT_EQ(load_install_id(f.folders), first);

    platform::FakeKnownFolders none;
    // With no folder to store it in, an id cannot be found again, so two calls must differ.
    EXPECT_NE(load_install_id(none), load_install_id(none));
}

TEST(UpdateChannel, ReadsOnlyExactBetaAndWritesInPlace) {
    // White space around the word is ignored but case is not, so "BETA" counts as stable, like an
    // unknown word or an empty file.
    const std::pair<const char*, const char*> rows[] = {
        {"beta", "beta"}, {"beta\n", "beta"}, {" beta ", "beta"}, {"BETA", "stable"},
        {"nightly", "stable"}, {"", "stable"}, {"stable", "stable"},
    };
    for (auto [content, channel] : rows) {
        Folders f;
        f.write("update-channel.txt", content);
        EXPECT_EQ(read_update_channel(f.folders), channel) << content;
    }
    Folders f;
    // Reading without a file gives the default and must not create one.
    EXPECT_EQ(read_update_channel(f.folders), "stable");
    EXPECT_FALSE(fs::exists(f.roaming("update-channel.txt")));
    // Writing is stricter than reading: " beta" in a file is trimmed and accepted, but as a value
    // to store it is refused.
    for (const char* refused : {"Beta", " beta", "nightly"}) {
        EXPECT_EQ(write_update_channel(f.folders, refused).error(), "unknown channel");
    }
    ASSERT_TRUE(write_update_channel(f.folders, "beta").has_value());
    EXPECT_EQ(f.read("update-channel.txt"), "beta");
    EXPECT_EQ(write_update_channel(platform::FakeKnownFolders{}, "beta").error(), "no config dir");
}

TEST(UpdateReceipt, ReportedOnceAndOnlyForTheRunningVersion) {
    struct Row {
        const char* content;
        std::optional<std::string> reply;
    };
    // Nothing is trimmed here: "0.2.58\n" differs from "0.2.58" and gives no reply. The file is
    // removed in every row, so a receipt for another version does not linger.
    const Row rows[] = {
        {"0.2.58", "0.2.58"},
        {"0.2.58\n", std::nullopt},
        {"0.2.57", std::nullopt},
    };
    for (const auto& row : rows) {
        Folders f;
        f.write("automatic-update-receipt", row.content);
        auto first = update_take_receipt(f.folders, "0.2.58");
        ASSERT_TRUE(first.has_value());
        EXPECT_EQ(*first, row.reply) << row.content;
        EXPECT_FALSE(fs::exists(f.roaming("automatic-update-receipt")));
        // A missing receipt is a success with an empty value, not an error.
        EXPECT_EQ(update_take_receipt(f.folders, "0.2.58").value(), std::optional<std::string>{});
    }
    Folders f;
    EXPECT_EQ(update_take_receipt(f.folders, "0.2.58").value(), std::optional<std::string>{});
    EXPECT_TRUE(fs::is_directory(*f.folders.roaming_folder)) << "the folder is made";
    // These bytes are not valid UTF-8. The call fails and leaves the file where it is, unlike a
    // readable receipt that does not match.
    f.write("automatic-update-receipt", "\xff\xfe");
    EXPECT_FALSE(update_take_receipt(f.folders, "0.2.58").has_value());
    EXPECT_TRUE(fs::exists(f.roaming("automatic-update-receipt")));
    EXPECT_EQ(update_take_receipt(platform::FakeKnownFolders{}, "0.2.58").error(), "unknown path");
}

TEST(InstallLayout, StablePathGoesThroughCurrentOnlyInsideAVersionFolder) {
    Folders f;
    auto layout = install_layout(f.folders);
    ASSERT_TRUE(layout.has_value());
    EXPECT_EQ(layout->current(), *f.folders.local_folder / "app" / "current");
    fs::create_directories(layout->version_folder("0.2.57") / "bin");
    fs::create_symlink("versions/0.2.57", layout->current());

    // The binary is not created, just its folder, so the mapping has to cope with a path whose
    // last part is missing. versions/0.2.57/bin/vyn-softphone becomes current/bin/vyn-softphone.
    const auto inside = layout->version_folder("0.2.57") / "bin" / "vyn-softphone";
    EXPECT_EQ(stable_executable_path(*layout, inside), layout->current() / "bin" / "vyn-softphone");
    EXPECT_EQ(stable_executable_path(*layout, layout->current() / "bin" / "vyn-softphone"),
              layout->current() / "bin" / "vyn-softphone")
        << "a path through the link resolves into its version folder";
    // The version folder itself leaves nothing to put after `current`, so it has no stable path.
    // The last of these three begins with the versions folder as text, but its ".." leads to a
    // place beside it.
    EXPECT_EQ(stable_executable_path(*layout, layout->version_folder("0.2.57")), std::nullopt);
    EXPECT_EQ(stable_executable_path(*layout, f.dir.path() / "build" / "vyn-softphone"), std::nullopt);
    EXPECT_EQ(stable_executable_path(*layout, layout->versions() / ".." / "elsewhere"), std::nullopt);
    // The test binary itself lives in a build folder.
    EXPECT_EQ(stable_executable_path(f.folders), std::nullopt);
    EXPECT_EQ(install_layout(platform::FakeKnownFolders{}), std::nullopt);
}

}  // namespace
}  // namespace vyn::desktop::update
