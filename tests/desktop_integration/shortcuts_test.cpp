/*
 * Tests how accelerator text becomes one canonical key combination, and how the table of five
 * action bindings is read, saved, registered with a fake key facility and relayed as events. The
 * plain tests call the text and table functions directly. The fixture tests share a desktop state,
 * a fake facility and a temporary config folder, and several read the facility's log to check
 * which calls were made and in what order. Tests that change a binding register the start-up set
 * first, so the fake already holds the grabs that a change has to replace or release.
 */
#include <gtest/gtest.h>

#include "core/json/writer.hpp"
#include "desktop/integration/global_shortcuts.hpp"
#include "desktop/platform/global_keys/fake_global_keys.hpp"
#include "tests/support/temp_dir.hpp"

namespace vyn::desktop::integration {
namespace {

using platform::FakeGlobalKeys;
using platform::KeyCombo;

// Reduces the result to its text so that a table row can compare it directly; nullopt stands for
// refused input.
std::optional<std::string> canonical(std::string_view text) {
    auto n = normalize_accelerator(text);
    if (!n) return std::nullopt;
    return n->canonical;
}

// Modifiers come out in the fixed order shift, control, alt, super, whatever order they were typed
// in, and repeats collapse: "Ctrl+Ctrl+A" gives "control+KeyA". Case and blanks around a part do
// not matter, so "alt + f4" gives "alt+F4".
TEST(Accelerator, NormalisesEveryEdgeCase) {
    struct Row {
        std::string_view text;
        std::optional<std::string> expected;
    };
    // The key comes last and there is exactly one, so "A+Shift", "Ctrl+A+B" and a lone "Shift" are
    // refused, and so is an empty part as in "Ctrl++A". Function keys may stand without a
    // modifier, while a letter, a digit, Space or an arrow may not, since a global grab of those
    // would take away ordinary typing. Function key numbers run from 1 to 24 without a leading
    // zero, which refuses F0, F01 and F25.
    const Row rows[] = {
        {"CommandOrControl+Shift+Alt+A", "shift+control+alt+KeyA"},
        {"ctrl+shift+keya", "shift+control+KeyA"},
        {"Shift+Control+A", "shift+control+KeyA"},
        {"Ctrl+Ctrl+A", "control+KeyA"},
        {"Ctrl+Shift+A", "shift+control+KeyA"},
        {"alt + f4", "alt+F4"},
        {"Super+Up", "super+ArrowUp"},
        {"Cmd+Option+Down", "alt+super+ArrowDown"},
        {"Ctrl+Num0", "control+Numpad0"},
        {"Ctrl+NumpadPlus", "control+NumpadAdd"},
        {"Alt+`", "alt+Backquote"},
        {"Ctrl+-", "control+Minus"},
        {"Ctrl+\\", "control+Backslash"},
        {"Ctrl+Digit7", "control+Digit7"},
        {"CmdOrCtrl+9", "control+Digit9"},
        {"Shift+MediaTrackPrev", "shift+MediaTrackPrevious"},
        {"Alt+VolumeMute", "alt+AudioVolumeMute"},
        {"Ctrl+PageDown", "control+PageDown"},
        {"Ctrl+F24", "control+F24"},
        {"F9", "F9"},
        {"  f12  ", "F12"},
        {"A", std::nullopt},
        {"Space", std::nullopt},
        {"Up", std::nullopt},
        {"1", std::nullopt},
        {"F25", std::nullopt},
        {"Ctrl+F25", std::nullopt},
        {"Ctrl+F0", std::nullopt},
        {"Ctrl+F01", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"+", std::nullopt},
        {"Shift+", std::nullopt},
        {"Ctrl++A", std::nullopt},
        {"A+Shift", std::nullopt},
        {"Ctrl+A+B", std::nullopt},
        {"Shift", std::nullopt},
        {"Ctrl+Plus", std::nullopt},
        {"Meta+A", std::nullopt},
        {"Hyper+A", std::nullopt},
        {"Ctrl+Shift", std::nullopt},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(canonical(row.text), row.expected) << row.text;
    }
}

TEST(Accelerator, CanonicalTextIsAFixedPoint) {
    // Every key of every family with every modifier set.
    std::vector<std::string> keys;
    for (char c = 'A'; c <= 'Z'; ++c) keys.push_back(std::string("Key") + c);
    for (char c = '0'; c <= '9'; ++c) keys.push_back(std::string("Digit") + c);
    for (char c = '0'; c <= '9'; ++c) keys.push_back(std::string("Numpad") + c);
    // Stops at 24 because F25 is refused even with a modifier.
    for (int f = 1; f <= 24; ++f) keys.push_back("F" + std::to_string(f));
    for (auto k : {"Backquote", "Backslash", "BracketLeft", "BracketRight", "Comma", "Equal", "Minus", "Period",
                   "Quote", "Semicolon", "Slash", "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "Escape",
                   "Pause", "Backspace", "CapsLock", "Enter", "Space", "Tab", "Delete", "End", "Home", "Insert",
                   "PageDown", "PageUp", "PrintScreen", "ScrollLock", "NumLock", "NumpadAdd", "NumpadSubtract",
                   "NumpadMultiply", "NumpadDivide", "NumpadDecimal", "NumpadEnter", "NumpadEqual", "MediaPlayPause",
                   "MediaPlay", "MediaPause", "MediaStop", "MediaTrackNext", "MediaTrackPrevious", "AudioVolumeUp",
                   "AudioVolumeDown", "AudioVolumeMute"}) {
        keys.push_back(k);
    }
    for (const auto& key : keys) {
        // Runs from 1 to 15, each non-empty set of the four modifier bits. 0 is left out because a
        // bare letter or digit key would be refused.
        for (std::uint8_t mods = 1; mods < 16; ++mods) {
            const auto text = platform::canonical_text(KeyCombo{mods, key});
            // The file stores canonical text and reading normalises it again, so a key that did
            // not map to itself here would change or lose its binding after a restart.
            auto normalized = normalize_accelerator(text);
            ASSERT_TRUE(normalized) << text;
            EXPECT_EQ(normalized->canonical, text);
            EXPECT_EQ(normalized->combo, (KeyCombo{mods, key}));
        }
    }
}

TEST(Accelerator, ActionNamesAreExact) {
    const char* names[] = {"answer", "end", "mute", "hold", "transfer"};
    // Ties each name to its place in kShortcutActions. The tests below index the table by the same
    // order, 0 for answer up to 4 for transfer, so reordering the actions would shift those
    // indexes too.
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(parse_shortcut_action(names[i]), kShortcutActions[i]);
        EXPECT_EQ(action_name(kShortcutActions[i]), names[i]);
    }
    // Names are matched exactly: neither case nor surrounding blanks are forgiven, unlike in
    // accelerator text.
    for (auto text : {"Answer", " answer", "answer ", "MUTE", "", "call"}) {
        EXPECT_FALSE(parse_shortcut_action(text)) << text;
    }
}

TEST(Accelerator, RegistrationFailuresAreClassifiedByPhrase) {
    // The facility reports failures only as text, so the kind is picked by wording. Text saying
    // that the key is already registered or in use gives conflict in any letter case; text without
    // such a phrase, the empty one included, gives unsupported.
    EXPECT_EQ(classify_registration_failure("HotKey already registered: shift+control+KeyA"), ShortcutError::conflict);
    EXPECT_EQ(classify_registration_failure("Key ALREADY IN USE"), ShortcutError::conflict);
    EXPECT_EQ(classify_registration_failure("no key code for MediaStop"), ShortcutError::unsupported);
    EXPECT_EQ(classify_registration_failure(""), ShortcutError::unsupported);
}

TEST(ShortcutTable, DefaultsFindAndStatus) {
    auto table = default_shortcut_table();
    EXPECT_EQ(table[0], "shift+control+alt+KeyA");
    EXPECT_EQ(table[4], "shift+control+alt+KeyT");
    EXPECT_FALSE(find_action_by_accelerator(table, "shift+control+alt+KeyZ"));
    table[3] = "shift+control+alt+KeyM";  // a hand-edited duplicate: the earlier action wins
    EXPECT_EQ(find_action_by_accelerator(table, "shift+control+alt+KeyM"), ShortcutAction::mute);

    table[1].reset();
    // The status is worked out from the table and the failure map alone, without asking the
    // facility. An action counts as registered when it has an accelerator and no recorded failure:
    // answer has a failure, end has no accelerator, and the other three pass, the duplicate on
    // hold included.
    const auto statuses = shortcut_statuses(table, {{ShortcutAction::answer, ShortcutError::conflict}});
    EXPECT_EQ(json::write(statuses, json::Style::compact),
              R"([{"action":"answer","accelerator":"shift+control+alt+KeyA","registered":false,"error":"Conflict"},)"
              R"({"action":"end","accelerator":null,"registered":false,"error":null},)"
              R"({"action":"mute","accelerator":"shift+control+alt+KeyM","registered":true,"error":null},)"
              R"({"action":"hold","accelerator":"shift+control+alt+KeyM","registered":true,"error":null},)"
              R"({"action":"transfer","accelerator":"shift+control+alt+KeyT","registered":true,"error":null}])");
}

TEST(ShortcutTable, FileTextAndFailureLine) {
    auto table = default_shortcut_table();
    table[1].reset();
    // An unbound action is written as null and not left out, because a name missing from the file
    // reads back as its default and a cleared shortcut would return at the next start.
    EXPECT_EQ(shortcuts_file_text(table),
              "{\n  \"answer\": \"shift+control+alt+KeyA\",\n  \"end\": null,\n  \"mute\": \"shift+control+alt+KeyM\",\n"
              "  \"hold\": \"shift+control+alt+KeyH\",\n  \"transfer\": \"shift+control+alt+KeyT\"\n}");
    EXPECT_EQ(shortcut_failure_line({}), "desktop: global shortcuts registered, failures: []");
    // Mute is passed in first, yet answer leads the line: failures are listed in action order, not
    // in the order they were added.
    EXPECT_EQ(shortcut_failure_line({{ShortcutAction::mute, ShortcutError::invalid},
                                     {ShortcutAction::answer, ShortcutError::conflict}}),
              "desktop: global shortcuts registered, failures: [answer=Conflict, mute=Invalid]");
}

TEST(ShortcutTable, FileReadingAsTheFormSays) {
    const auto defaults = default_shortcut_table();
    // Builds an expected table from the defaults with entry i replaced; nullopt there means
    // unbound.
    auto with = [&](std::size_t i, std::optional<std::string> v) {
        auto t = defaults;
        t[i] = std::move(v);
        return t;
    };
    struct Row {
        std::string_view text;
        std::optional<ShortcutBindings> expected;
    };
    // A file is either refused whole or laid over the defaults. Unknown names and strings that do
    // not normalise leave the default in place, and a repeated name takes its last value, so
    // Ctrl+E followed by Ctrl+F ends as "control+KeyF". A value that is neither string nor null
    // refuses the whole file, even under an unknown name. A root that is not an object, text after
    // the object, a byte order mark and empty text do the same.
    const Row rows[] = {
        {R"({"mute": null})", with(2, std::nullopt)},
        {R"({"answer": "Ctrl+F9"})", with(0, "control+F9")},
        {R"({"answer": "A"})", defaults},
        {R"({"Answer": null, "answer ": null, "other": "Ctrl+B"})", defaults},
        {R"({"end": "Ctrl+E", "end": "Ctrl+F"})", with(1, "control+KeyF")},
        {R"({"end": "Ctrl+E", "end": null})", with(1, std::nullopt)},
        {" \n{}\n ", defaults},
        {R"({"mute": 5})", std::nullopt},
        {R"({"mute": true})", std::nullopt},
        {R"({"mute": {}})", std::nullopt},
        {R"({"other": [1]})", std::nullopt},
        {R"(["Ctrl+A"])", std::nullopt},
        {"null", std::nullopt},
        {"{} x", std::nullopt},
        {"\xEF\xBB\xBF{}", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(parse_shortcuts_file(row.text), row.expected) << row.text;
    }
    // Nests 200 arrays under an unknown name; the reader has to come back with a plain refusal for
    // this depth too.
    std::string deep = R"({"other": )" + std::string(200, '[') + std::string(200, ']') + "}";
    EXPECT_FALSE(parse_shortcuts_file(deep));
}

struct ShortcutFixture : ::testing::Test {
    std::unique_ptr<DesktopState> state = desktop_state_new();
    FakeGlobalKeys keys;
    test::TempDir dir = *test::TempDir::make("shortcuts");
    std::vector<std::pair<std::string, std::string>> emitted;

    // Points the state at the temporary folder, so that loading and saving shortcuts.json stay
    // inside it.
    void SetUp() override { *lock_ignoring_poison(state->config_dir) = dir.path(); }
    // Tests rely on this being empty when the file does not exist, to show that nothing was saved.
    std::string file() const { return test::read_text_file(dir.file("shortcuts.json")); }
    // Success becomes "null", so a result can be compared as text in the same way as an error
    // name.
    std::string error_of(std::expected<void, ShortcutError> r) {
        return r ? "null" : std::string(shortcut_error_text(r.error()));
    }
    // Calls the relay directly and bypasses the fake facility, so it shows what the state has
    // bound and not what is grabbed. The text must normalise, because the result is dereferenced
    // without a check.
    void press(std::string_view accelerator, bool pressed = true) {
        relay_global_shortcut(
            *state, [&](std::string_view e, std::string p) { emitted.emplace_back(std::string(e), std::move(p)); },
            normalize_accelerator(accelerator)->combo, pressed);
    }
};

TEST_F(ShortcutFixture, StartUpRegistersInOrderAndRecordsFailures) {
    keys.taken_elsewhere = {"shift+control+alt+KeyA"};
    ASSERT_TRUE(dir.write_file("shortcuts.json", R"({"mute": "Ctrl+Meta+M", "hold": null})"));
    // Reading replaces a string that does not normalise with the default, so the raw mute text has
    // to be put into the table by hand after this call.
    load_shortcut_table(*state);
    // A hand-edited raw text that does not normalise is recorded as Invalid.
    (*lock_ignoring_poison(state->shortcuts))[2] = "Ctrl+Meta+M";
    register_start_up_shortcuts(*state, keys);
    // Answer is tried and refused because it is taken elsewhere, and the run goes on after that.
    // Mute never reaches the facility because its text does not normalise, and hold is skipped as
    // unbound, which leaves three calls in action order.
    EXPECT_EQ(keys.log, (std::vector<std::string>{"register shift+control+alt+KeyA", "register shift+control+alt+KeyE",
                                                  "register shift+control+alt+KeyT"}));
    EXPECT_EQ(shortcut_failure_line(copy_of(state->shortcut_failures)),
              "desktop: global shortcuts registered, failures: [answer=Conflict, mute=Invalid]");
    EXPECT_EQ(file(), R"({"mute": "Ctrl+Meta+M", "hold": null})");  // start-up never writes it
}

TEST_F(ShortcutFixture, NoFileKeepsDefaultsAndFacilityRefusalIsUnsupported) {
    load_shortcut_table(*state);
    // The text does not say that a key is taken, so each action is recorded as Unsupported and not
    // as Conflict. The table still keeps its default bindings, since a failed registration does
    // not unbind an action.
    keys.refuse_all = "X error 2 while grabbing";
    register_start_up_shortcuts(*state, keys);
    EXPECT_EQ(copy_of(state->shortcuts), default_shortcut_table());
    EXPECT_EQ(shortcut_failure_line(copy_of(state->shortcut_failures)),
              "desktop: global shortcuts registered, failures: [answer=Unsupported, end=Unsupported, "
              "mute=Unsupported, hold=Unsupported, transfer=Unsupported]");
}

TEST_F(ShortcutFixture, SetRegistersBeforeUnregisteringAndWritesTheFile) {
    register_start_up_shortcuts(*state, keys);
    // Drops the start-up registrations, so the log compared below holds only the calls made by the
    // change.
    keys.log.clear();
    EXPECT_EQ(error_of(set_global_shortcut(*state, keys, "mute", "Ctrl+Alt+F7")), "null");
    // The new combination is grabbed before the old one is released. In the other order, a refused
    // grab would leave the action with no working shortcut.
    EXPECT_EQ(keys.log, (std::vector<std::string>{"register control+alt+F7", "unregister shift+control+alt+KeyM"}));
    EXPECT_NE(file().find("\"mute\": \"control+alt+F7\""), std::string::npos);
    press("Ctrl+Alt+F7");
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0], (std::pair<std::string, std::string>{"softphone://shortcut", R"({"action":"mute"})"}));
    // This goes through the fake's own grabs, unlike the fixture's press, so it would show a grab
    // of the old combination that was left behind.
    keys.press(normalize_accelerator("Ctrl+Shift+Alt+M")->combo);  // the old grab is gone
    EXPECT_EQ(emitted.size(), 1u);
}

TEST_F(ShortcutFixture, SetRefusalsChangeNothing) {
    keys.taken_elsewhere = {"control+KeyQ"};
    register_start_up_shortcuts(*state, keys);
    (*lock_ignoring_poison(state->shortcut_failures))[ShortcutAction::mute] = ShortcutError::conflict;
    const auto before = copy_of(state->shortcuts);
    keys.log.clear();
    struct Row {
        const char* action;
        const char* accelerator;
        const char* error;
    };
    const Row rows[] = {
        {"answer", "Ctrl+Shift+Alt+M", "Conflict"},  // bound to mute, even though mute failed
        {"answer", "Ctrl+Q", "Conflict"},            // taken by another program
        {"answer", "A", "Invalid"},
        {"answer", "Ctrl+Plus", "Invalid"},
        {"Answer", "Ctrl+F1", "Invalid"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(error_of(set_global_shortcut(*state, keys, row.action, row.accelerator)), row.error)
            << row.action << " " << row.accelerator;
    }
    EXPECT_EQ(copy_of(state->shortcuts), before);
    // The start-up run wrote no file and a refused change must not write one either, so there is
    // still nothing to read.
    EXPECT_EQ(file(), "");
    // Only Ctrl+Q got as far as the facility. The first row is stopped by the state's own table,
    // and the last three by an accelerator that does not normalise or an action name that does not
    // match.
    EXPECT_EQ(keys.log, (std::vector<std::string>{"register control+KeyQ"}));
    // The refused grab of Ctrl+Q did not cost answer the combination it already had.
    EXPECT_TRUE(keys.registered.contains("shift+control+alt+KeyA"));
    EXPECT_EQ(get_global_shortcuts(*state)[0].accelerator, "shift+control+alt+KeyA");
}

TEST_F(ShortcutFixture, SameAcceleratorRetriesOnlyAFailedRegistration) {
    keys.taken_elsewhere = {"shift+control+alt+KeyA"};
    register_start_up_shortcuts(*state, keys);
    keys.log.clear();
    // Still taken: the error is replied and the failure stays.
    EXPECT_EQ(error_of(set_global_shortcut(*state, keys, "answer", "Ctrl+Shift+Alt+A")), "Conflict");
    EXPECT_EQ(get_global_shortcuts(*state)[0].error, "Conflict");
    keys.taken_elsewhere.clear();
    // The modifiers are in another order, but the text normalises to the stored accelerator.
    // Because answer has a recorded failure, the call tries the registration again and clears the
    // failure once it succeeds.
    EXPECT_EQ(error_of(set_global_shortcut(*state, keys, "answer", "alt+shift+ctrl+a")), "null");
    const auto status = get_global_shortcuts(*state)[0];
    EXPECT_TRUE(status.registered);
    EXPECT_FALSE(status.error);
    keys.log.clear();
    // Registered already: nothing registered, unregistered or written.
    EXPECT_EQ(error_of(set_global_shortcut(*state, keys, "answer", "CommandOrControl+Shift+Alt+A")), "null");
    EXPECT_TRUE(keys.log.empty());
    // The successful retry did not save either: the stored accelerator stayed the same, so the
    // file would gain nothing.
    EXPECT_EQ(file(), "");
}

TEST_F(ShortcutFixture, ClearUnregistersAndStillWritesTheFile) {
    register_start_up_shortcuts(*state, keys);
    EXPECT_EQ(error_of(clear_global_shortcut(*state, keys, "mute")), "null");
    // The relay looks the combination up in the table, where mute is now unbound, so even a late
    // press of the old keys emits nothing.
    press("Ctrl+Shift+Alt+M");
    EXPECT_TRUE(emitted.empty());
    EXPECT_FALSE(keys.registered.contains("shift+control+alt+KeyM"));
    // Removing the file succeeds only if the first clear wrote it, and makes a second write
    // visible.
    ASSERT_TRUE(std::filesystem::remove(dir.file("shortcuts.json")));
    EXPECT_EQ(error_of(clear_global_shortcut(*state, keys, "mute")), "null");  // no accelerator: still written
    EXPECT_NE(file().find("\"mute\": null"), std::string::npos);
    const auto mute = get_global_shortcuts(*state)[2];
    EXPECT_EQ(mute.action, "mute");
    EXPECT_FALSE(mute.accelerator);
    EXPECT_FALSE(mute.registered);
    EXPECT_FALSE(mute.error);
    EXPECT_EQ(get_global_shortcuts(*state).size(), 5u);
    EXPECT_EQ(error_of(clear_global_shortcut(*state, keys, "Mute")), "Invalid");
}

TEST_F(ShortcutFixture, RelayEmitsOnPressOnlyForBoundCombinations) {
    // No shortcut was registered in this test; the relay needs only the state's table, which
    // starts with the defaults. A release is ignored, so holding and letting go of a key gives one
    // event and not two.
    press("Ctrl+Shift+Alt+M", false);
    EXPECT_TRUE(emitted.empty());
    press("Ctrl+Shift+Alt+M");
    // Modifier order does not matter here, because the relay compares the normalised combination
    // and not the typed text.
    press("Alt+Shift+Ctrl+T");
    // Bound to no action, so the count below stays at two.
    press("Ctrl+Shift+Alt+Z");
    ASSERT_EQ(emitted.size(), 2u);
    EXPECT_EQ(emitted[0].second, R"({"action":"mute"})");
    EXPECT_EQ(emitted[1].second, R"({"action":"transfer"})");
}

TEST_F(ShortcutFixture, AFailedSaveIsSilent) {
    *lock_ignoring_poison(state->config_dir) = dir.path() / "file-in-the-way" / "sub";
    // A plain file now stands where the config path needs a folder, so the save cannot succeed.
    ASSERT_TRUE(dir.write_file("file-in-the-way", "x"));
    register_start_up_shortcuts(*state, keys);
    // The reply reports the registration and not the save: the new binding works for this run even
    // though it could not be stored.
    EXPECT_EQ(error_of(set_global_shortcut(*state, keys, "end", "Ctrl+F2")), "null");
    EXPECT_EQ(get_global_shortcuts(*state)[1].accelerator, "control+F2");
}

}  // namespace
}  // namespace vyn::desktop::integration
