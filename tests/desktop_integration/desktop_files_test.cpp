/*
 * Pins down how the desktop preferences and the window record are turned to text, parsed back and
 * kept on disk. The first tests work on strings alone: writers are compared byte for byte, and
 * parsers run over tables where an empty optional means the text was refused. The fixture tests
 * then give a fresh state a config folder inside a temporary directory, change values under their
 * locks, save, and look at the file or load it into another state. The last two cover saving from
 * two threads and saving after a lock was poisoned.
 */
#include <gtest/gtest.h>

#include <thread>

#include "desktop/integration/desktop_files.hpp"
#include "tests/support/temp_dir.hpp"

namespace vyn::desktop::integration {
namespace {

// The file form is indented by two spaces and ends at the closing brace with no newline, while the
// reply form is the same data on one line without spaces. An unset position is written as null
// rather than left out.
TEST(DesktopPrefsFile, WritesTheExactBytes) {
    EXPECT_EQ(desktop_prefs_file_text({true, StripPosition{120, 340}}),
              "{\n  \"closeToTray\": true,\n  \"stripPosition\": [\n    120,\n    340\n  ]\n}");
    EXPECT_EQ(desktop_prefs_file_text({true, std::nullopt}), "{\n  \"closeToTray\": true,\n  \"stripPosition\": null\n}");
    // The second coordinate is the smallest 32-bit signed value, so a writer that negates before
    // printing would overflow here.
    EXPECT_EQ(desktop_prefs_file_text({false, StripPosition{-5, -2147483648}}),
              "{\n  \"closeToTray\": false,\n  \"stripPosition\": [\n    -5,\n    -2147483648\n  ]\n}");
    EXPECT_EQ(desktop_prefs_reply({true, std::nullopt}), R"({"closeToTray":true,"stripPosition":null})");
    EXPECT_EQ(desktop_prefs_reply({false, StripPosition{1, 2}}), R"({"closeToTray":false,"stripPosition":[1,2]})");
}

// An empty optional in the expected column means the whole text is refused, which differs from
// accepted text that yields the defaults. One bad field discards the good ones too.
TEST(DesktopPrefsFile, AcceptsAndRefusesAsTheFormSays) {
    const DesktopPrefs defaults;
    struct Row {
        const char* text;
        std::optional<DesktopPrefs> expected;
    };
    // miniPosition is a second spelling of stripPosition, so giving both counts as a duplicate
    // even when the values agree. The array form is positional: missing trailing items take
    // defaults, but a third item is refused. Unknown keys are skipped. Coordinates must be written
    // as integers in the 32-bit signed range, so 1.0 and 2147483648 fail. A form feed is not
    // accepted as trailing blank space, and neither is a leading byte order mark.
    const Row rows[] = {
        {"{}", defaults},
        {" \t\r\n{ } \n", defaults},
        {R"({"closeToTray": false})", DesktopPrefs{false, std::nullopt}},
        {R"({"miniPosition": [10, 20]})", DesktopPrefs{true, StripPosition{10, 20}}},
        {R"({"stripPosition": null})", defaults},
        {R"({"stripPosition": [-2147483648, 2147483647]})", DesktopPrefs{true, StripPosition{-2147483648, 2147483647}}},
        {R"({"other": {"deep": [1, {"x": null}]}, "closeToTray": false})", DesktopPrefs{false, std::nullopt}},
        {"[false]", DesktopPrefs{false, std::nullopt}},
        {"[]", defaults},
        {"[true, [3, 4]]", DesktopPrefs{true, StripPosition{3, 4}}},
        {R"({"stripPosition": [1, 2], "miniPosition": [1, 2]})", std::nullopt},
        {R"({"closeToTray": true, "closeToTray": false})", std::nullopt},
        {R"({"stripPosition": [1, 2, 3]})", std::nullopt},
        {R"({"stripPosition": [1]})", std::nullopt},
        {R"({"stripPosition": [1.5, 2]})", std::nullopt},
        {R"({"stripPosition": [1.0, 2]})", std::nullopt},
        {R"({"stripPosition": ["1", 2]})", std::nullopt},
        {R"({"stripPosition": [2147483648, 0]})", std::nullopt},
        {R"({"stripPosition": {"x": 1, "y": 2}})", std::nullopt},
        {R"({"closeToTray": "true"})", std::nullopt},
        {R"({"closeToTray": null})", std::nullopt},
        {"[true, null, 1]", std::nullopt},
        {"\xEF\xBB\xBF{}", std::nullopt},
        {"{} x", std::nullopt},
        {"{}\f", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"true", std::nullopt},
        {"null", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(parse_desktop_prefs(row.text), row.expected);
    }
}

// The outer object is itself one level. With depth 127 the total is 128 and passes; with depth 128
// it is 129 and is refused. The key x is unknown, so the count must also run while a value is
// being skipped.
TEST(DesktopPrefsFile, NestingPast128LevelsIsRefusedEvenInSkippedValues) {
    auto nested = [](int depth) {
        return R"({"x": )" + std::string(static_cast<std::size_t>(depth), '[') +
               std::string(static_cast<std::size_t>(depth), ']') + "}";
    };
    EXPECT_TRUE(parse_desktop_prefs(nested(127)));
    EXPECT_FALSE(parse_desktop_prefs(nested(128)));
    EXPECT_FALSE(parse_desktop_prefs(nested(5000)));
    // Brackets inside strings are text.
    EXPECT_TRUE(parse_desktop_prefs(R"({"x": ")" + std::string(300, '[') + R"("})"));
}

// The negative x stands for a monitor to the left of the primary one, a place that must survive
// saving.
TEST(DesktopPrefsFile, RoundTrips) {
    for (const DesktopPrefs& prefs : {DesktopPrefs{}, DesktopPrefs{false, StripPosition{-1920, 5}}}) {
        EXPECT_EQ(parse_desktop_prefs(desktop_prefs_file_text(prefs)), prefs);
    }
}

TEST(WindowStateFile, WritesTheExactBytesAndReadsItsForms) {
    EXPECT_EQ(saved_window_file_text({120, 80, 380, 640, false}),
              "{\n  \"x\": 120,\n  \"y\": 80,\n  \"width\": 380,\n  \"height\": 640,\n  \"maximized\": false\n}");
    struct Row {
        const char* text;
        std::optional<SavedWindow> expected;
    };
    // The four numbers are required and only maximized may be missing, defaulting to false.
    // Position is signed and size unsigned, so width 4294967295 fits while -3 and 4294967296 do
    // not. Exponent notation is refused even when the value is whole, as in 1e2.
    const Row rows[] = {
        {R"({"x": 1, "y": -2, "width": 3, "height": 4})", SavedWindow{1, -2, 3, 4, false}},
        {R"({"height": 4, "maximized": true, "width": 3, "y": 2, "x": 1, "z": [1]})", SavedWindow{1, 2, 3, 4, true}},
        {"[1, 2, 3, 4]", SavedWindow{1, 2, 3, 4, false}},
        {"[1, 2, 3, 4, true]", SavedWindow{1, 2, 3, 4, true}},
        {R"({"x": 0, "y": 0, "width": 4294967295, "height": 0})", SavedWindow{0, 0, 4294967295u, 0, false}},
        {R"({"x": 100, "y": 100})", std::nullopt},
        {"[1, 2, 3]", std::nullopt},
        {"[1, 2, 3, 4, true, 6]", std::nullopt},
        {R"({"x": 1, "x": 1, "y": 2, "width": 3, "height": 4})", std::nullopt},
        {R"({"x": 1, "y": 2, "width": -3, "height": 4})", std::nullopt},
        {R"({"x": 1, "y": 2, "width": 4294967296, "height": 4})", std::nullopt},
        {R"({"x": 2147483648, "y": 2, "width": 3, "height": 4})", std::nullopt},
        {R"({"x": 1e2, "y": 2, "width": 3, "height": 4})", std::nullopt},
        {R"({"x": 1, "y": 2, "width": 3, "height": 4, "maximized": 1})", std::nullopt},
        {R"({"x": 1, "y": 2, "width": 3, "height": 4} {})", std::nullopt},
        {"\xEF\xBB\xBF[1, 2, 3, 4]", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(parse_saved_window(row.text), row.expected);
    }
}

// The config folder is named but not created, so a test that saves also exercises creating it.
// Each test gets its own state and directory.
struct FilesFixture : ::testing::Test {
    std::optional<test::TempDir> dir;
    std::unique_ptr<DesktopState> state = desktop_state_new();

    void SetUp() override {
        auto made = test::TempDir::make("desktop-files");
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test dereferences an
        // empty dir.
        ASSERT_TRUE(made) << made.error();
        dir.emplace(std::move(*made));
        *lock_ignoring_poison(state->config_dir) = dir->path() / "config" / "tech.tovra.softphone";
    }
    std::filesystem::path folder() const { return dir->path() / "config" / "tech.tovra.softphone"; }
};

TEST_F(FilesFixture, PrefsAreSavedIntoANewPrivateFolderAndLoadedBack) {
    // The guard is a temporary that ends with the statement. Holding it across the save below
    // could block, since saving needs the same prefs.
    lock_ignoring_poison(state->prefs)->close_to_tray = false;
    lock_ignoring_poison(state->prefs)->strip_position = StripPosition{-100, 7};
    save_desktop_prefs(*state);
    EXPECT_EQ(test::read_text_file(folder() / "desktop-prefs.json"),
              "{\n  \"closeToTray\": false,\n  \"stripPosition\": [\n    -100,\n    7\n  ]\n}");
    // The comparison covers the full permission set, so a single group or other bit fails the
    // test.
    EXPECT_EQ(std::filesystem::status(folder()).permissions(), std::filesystem::perms::owner_all);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder())) names.push_back(e.path().filename());
    // The exact listing also proves that saving leaves no temporary file behind.
    EXPECT_EQ(names, std::vector<std::string>{"desktop-prefs.json"});

    // A second state starts from the defaults, so the values checked below can only have come from
    // the file.
    auto fresh = desktop_state_new();
    *lock_ignoring_poison(fresh->config_dir) = folder();
    load_desktop_prefs(*fresh);
    EXPECT_EQ(copy_of(fresh->prefs), (DesktopPrefs{false, StripPosition{-100, 7}}));
}

TEST_F(FilesFixture, RefusedOrUnreadableFilesKeepTheDefaults) {
    ASSERT_TRUE(std::filesystem::create_directories(folder()));
    // The three texts fail in different ways: a number where a boolean is needed, a stray byte
    // that is not valid UTF-8, and no content.
    for (const std::string& text : {std::string("{\"closeToTray\": 0}"), std::string("{\"closeToTray\": \xff}"),
                                   std::string("")}) {
        ASSERT_TRUE(dir->write_file("config/tech.tovra.softphone/desktop-prefs.json", text));
        load_desktop_prefs(*state);
        EXPECT_EQ(copy_of(state->prefs), DesktopPrefs{});
    }
    // Here the bad byte sits inside a string under an unknown key. The reader itself answers with
    // nothing, the same answer as for an absent file, so callers cannot tell the two apart.
    ASSERT_TRUE(dir->write_file("config/tech.tovra.softphone/desktop-prefs.json", "{\"x\": \"\xff\"}"));
    EXPECT_EQ(read_desktop_file(*state, "desktop-prefs.json"), std::nullopt);
    EXPECT_EQ(read_desktop_file(*state, "absent.json"), std::nullopt);
}

TEST_F(FilesFixture, NoConfigFolderReadsAndWritesNothing) {
    *lock_ignoring_poison(state->config_dir) = std::nullopt;
    // False differs from the default, so the final check shows that loading without a folder
    // leaves the current values alone instead of resetting them.
    lock_ignoring_poison(state->prefs)->close_to_tray = false;
    *lock_ignoring_poison(state->saved_window) = SavedWindow{1, 2, 3, 4, false};
    save_desktop_prefs(*state);
    save_window_state(*state);
    load_desktop_prefs(*state);
    EXPECT_FALSE(std::filesystem::exists(dir->path() / "config"));
    EXPECT_FALSE(copy_of(state->prefs).close_to_tray);
}

TEST_F(FilesFixture, WindowStateIsWrittenOnlyWithARecord) {
    save_window_state(*state);
    EXPECT_FALSE(std::filesystem::exists(folder() / "window-state.json"));
    *lock_ignoring_poison(state->saved_window) = SavedWindow{120, 80, 380, 640, true};
    save_window_state(*state);
    EXPECT_EQ(read_saved_window(*state), (SavedWindow{120, 80, 380, 640, true}));
}

// Each thread changes its own field but saves the whole record. If a save copied the prefs and
// then wrote after a newer save had finished, the file would end up with an older value of the
// other field.
TEST_F(FilesFixture, ConcurrentSavesLeaveAFileThatParsesWithTheLastValue) {
    // The strip snap on its thread against set_desktop_pref on the main thread.
    std::thread snap([&] {
        for (int i = 0; i < 40; ++i) {
            lock_ignoring_poison(state->prefs)->strip_position = StripPosition{i, i};
            save_desktop_prefs(*state);
        }
    });
    for (int i = 0; i < 40; ++i) {
        lock_ignoring_poison(state->prefs)->close_to_tray = (i % 2) == 1;
        save_desktop_prefs(*state);
    }
    // Joining first ensures both threads' saves are finished before the file and the state are
    // compared.
    snap.join();
    auto on_disk = parse_desktop_prefs(test::read_text_file(folder() / "desktop-prefs.json"));
    ASSERT_TRUE(on_disk);
    EXPECT_EQ(*on_disk, copy_of(state->prefs));
    // The last pass has i = 39, giving the position 39, 39, and 39 % 2 == 1 gives true for the
    // other field.
    EXPECT_EQ(on_disk->strip_position, (StripPosition{39, 39}));
    EXPECT_TRUE(on_disk->close_to_tray);
}

TEST_F(FilesFixture, APoisonedPrefsLockStillServes) {
    try {
        auto guard = state->prefs.lock();
        (*guard)->close_to_tray = false;
        // The guard is destroyed while the exception unwinds, which marks the lock as poisoned.
        // The change made before the throw stays in place and is what the save must write.
        throw std::runtime_error("inside");
    } catch (const std::runtime_error&) {
    }
    ASSERT_TRUE(state->prefs.is_poisoned());
    save_desktop_prefs(*state);
    EXPECT_EQ(parse_desktop_prefs(test::read_text_file(folder() / "desktop-prefs.json")),
              (DesktopPrefs{false, std::nullopt}));
}

}  // namespace
}  // namespace vyn::desktop::integration
