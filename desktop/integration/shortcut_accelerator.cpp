/*
 * Turns accelerator text such as "Ctrl+Shift+A" into one canonical form, so that different
 * spellings of a combination can be compared as plain strings. The text is trimmed, split at the
 * plus signs, upper-cased and matched against modifier words and key words;
 * platform::canonical_text then writes the resulting KeyCombo back as text. Action names and
 * default accelerators come from tables indexed by the action's numeric value. The functions work
 * on their arguments and constant tables alone and keep no state between calls.
 */
#include "desktop/integration/shortcut_accelerator.hpp"

#include <utility>
#include <vector>

#include "core/runtime/ascii_text.hpp"

namespace vyn::desktop::integration {
namespace {

using platform::KeyCombo;

// Indexed by the enum's value, so the order here and in kDefaults must follow ShortcutAction. The
// names are also the member names in the shortcuts file, so renaming one would orphan saved
// bindings.
constexpr std::array<std::string_view, kShortcutActionCount> kActionNames{"answer", "end", "mute", "hold",
                                                                           "transfer"};
constexpr std::array<std::string_view, kShortcutActionCount> kDefaults{
    "CommandOrControl+Shift+Alt+A", "CommandOrControl+Shift+Alt+E", "CommandOrControl+Shift+Alt+M",
    "CommandOrControl+Shift+Alt+H", "CommandOrControl+Shift+Alt+T"};

// Changes only the bytes a to z, so the result does not depend on the locale and UTF-8 sequences
// pass through intact.
std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// Expects an upper-cased word. The CommandOrControl spellings map to control while a bare COMMAND
// or CMD maps to super, so "CmdOrCtrl+A" and "Cmd+A" are different combinations.
std::optional<std::uint8_t> modifier_of(std::string_view word) {
    if (word == "ALT" || word == "OPTION") return KeyCombo::alt;
    if (word == "CONTROL" || word == "CTRL" || word == "COMMANDORCONTROL" || word == "COMMANDORCTRL" ||
        word == "CMDORCONTROL" || word == "CMDORCTRL") {
        return KeyCombo::control;
    }
    if (word == "COMMAND" || word == "CMD" || word == "SUPER") return KeyCombo::super;
    if (word == "SHIFT") return KeyCombo::shift;
    return std::nullopt;
}

// One accepted spelling, in upper case, and the code it yields. Several spellings may share a
// code, as ESC and ESCAPE do.
struct KeyWord {
    std::string_view word;
    std::string_view code;
};

// Every key word apart from the generated families (letters, digits, F keys, numpad digits).
constexpr KeyWord kKeyWords[] = {
    {"`", "Backquote"}, {"BACKQUOTE", "Backquote"}, {"\\", "Backslash"}, {"BACKSLASH", "Backslash"},
    {"[", "BracketLeft"}, {"BRACKETLEFT", "BracketLeft"}, {"]", "BracketRight"}, {"BRACKETRIGHT", "BracketRight"},
    {",", "Comma"}, {"COMMA", "Comma"}, {"=", "Equal"}, {"EQUAL", "Equal"}, {"-", "Minus"}, {"MINUS", "Minus"},
    {".", "Period"}, {"PERIOD", "Period"}, {"'", "Quote"}, {"QUOTE", "Quote"}, {";", "Semicolon"},
    {"SEMICOLON", "Semicolon"}, {"/", "Slash"}, {"SLASH", "Slash"},
    {"UP", "ArrowUp"}, {"ARROWUP", "ArrowUp"}, {"DOWN", "ArrowDown"}, {"ARROWDOWN", "ArrowDown"},
    {"LEFT", "ArrowLeft"}, {"ARROWLEFT", "ArrowLeft"}, {"RIGHT", "ArrowRight"}, {"ARROWRIGHT", "ArrowRight"},
    {"ESC", "Escape"}, {"ESCAPE", "Escape"}, {"PAUSE", "Pause"}, {"PAUSEBREAK", "Pause"},
    {"BACKSPACE", "Backspace"}, {"CAPSLOCK", "CapsLock"}, {"ENTER", "Enter"}, {"SPACE", "Space"}, {"TAB", "Tab"},
    {"DELETE", "Delete"}, {"END", "End"}, {"HOME", "Home"}, {"INSERT", "Insert"}, {"PAGEDOWN", "PageDown"},
    {"PAGEUP", "PageUp"}, {"PRINTSCREEN", "PrintScreen"}, {"SCROLLLOCK", "ScrollLock"}, {"NUMLOCK", "NumLock"},
    {"NUMADD", "NumpadAdd"}, {"NUMPADADD", "NumpadAdd"}, {"NUMPLUS", "NumpadAdd"}, {"NUMPADPLUS", "NumpadAdd"},
    {"NUMSUBTRACT", "NumpadSubtract"}, {"NUMPADSUBTRACT", "NumpadSubtract"},
    {"NUMMULTIPLY", "NumpadMultiply"}, {"NUMPADMULTIPLY", "NumpadMultiply"},
    {"NUMDIVIDE", "NumpadDivide"}, {"NUMPADDIVIDE", "NumpadDivide"},
    {"NUMDECIMAL", "NumpadDecimal"}, {"NUMPADDECIMAL", "NumpadDecimal"},
    {"NUMENTER", "NumpadEnter"}, {"NUMPADENTER", "NumpadEnter"}, {"NUMEQUAL", "NumpadEqual"},
    {"NUMPADEQUAL", "NumpadEqual"},
    {"MEDIAPLAYPAUSE", "MediaPlayPause"}, {"MEDIAPLAY", "MediaPlay"}, {"MEDIAPAUSE", "MediaPause"},
    {"MEDIASTOP", "MediaStop"}, {"MEDIATRACKNEXT", "MediaTrackNext"}, {"MEDIATRACKPREV", "MediaTrackPrevious"},
    {"MEDIATRACKPREVIOUS", "MediaTrackPrevious"},
    {"VOLUMEUP", "AudioVolumeUp"}, {"AUDIOVOLUMEUP", "AudioVolumeUp"}, {"VOLUMEDOWN", "AudioVolumeDown"},
    {"AUDIOVOLUMEDOWN", "AudioVolumeDown"}, {"VOLUMEMUTE", "AudioVolumeMute"}, {"AUDIOVOLUMEMUTE", "AudioVolumeMute"},
};

// False for empty text, so callers can test what follows a prefix without checking its length
// first.
bool all_digits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// The code name of an upper-cased key word.
std::optional<std::string> key_of(std::string_view word) {
    auto strip = [&](std::string_view prefix) -> std::optional<std::string_view> {
        if (word.starts_with(prefix)) return word.substr(prefix.size());
        return std::nullopt;
    };
    if (word.size() == 1 && word[0] >= 'A' && word[0] <= 'Z') return "Key" + std::string(word);
    if (auto rest = strip("KEY"); rest && rest->size() == 1 && (*rest)[0] >= 'A' && (*rest)[0] <= 'Z') {
        return "Key" + std::string(*rest);
    }
    if (word.size() == 1 && word[0] >= '0' && word[0] <= '9') return "Digit" + std::string(word);
    if (auto rest = strip("DIGIT"); rest && rest->size() == 1 && all_digits(*rest)) return "Digit" + std::string(*rest);
    // all_digits has refused an empty remainder before its first character is read, and the
    // two-digit limit keeps std::stoi in range. F5 and F24 pass; F05 fails the leading-zero test,
    // finds no table entry and is refused, and F25 fails the range check.
    if (auto rest = strip("F"); rest && all_digits(*rest) && rest->size() <= 2 && (*rest)[0] != '0') {
        const int n = std::stoi(std::string(*rest));
        if (n >= 1 && n <= 24) return "F" + std::to_string(n);
        return std::nullopt;
    }
    // NUM7 and NUMPAD7 both become Numpad7. Words such as NUMADD leave more than one character
    // after the prefix and go on to the table.
    for (std::string_view prefix : {"NUMPAD", "NUM"}) {
        if (auto rest = strip(prefix); rest && rest->size() == 1 && all_digits(*rest)) {
            return "Numpad" + std::string(*rest);
        }
    }
    for (const auto& entry : kKeyWords) {
        if (entry.word == word) return std::string(entry.code);
    }
    return std::nullopt;
}

// Reads the tokens from left to right: modifiers gather in combo.modifiers until a key word closes
// the text. "Ctrl+Shift+A" gives three tokens, two modifiers and the code KeyA. As plus is the
// separator it cannot stand for a key itself; the numpad key is written NUMADD or NUMPLUS.
std::optional<KeyCombo> read_accelerator(std::string_view text) {
    std::vector<std::string_view> tokens;
    std::size_t start = 0;
    while (true) {
        const auto plus = text.find('+', start);
        tokens.push_back(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    KeyCombo combo;
    bool have_key = false;
    for (auto raw : tokens) {
        const auto token = upper(runtime::trim_ascii_space(raw));
        // An empty token comes from a doubled, leading or trailing plus, as in "Ctrl++A". A token
        // after the key is refused as well, so the key must come last: "A+Ctrl" and "A+B" both
        // fail.
        if (token.empty() || have_key) return std::nullopt;
        // A lone word is not tried as a modifier but goes straight to key_of, which has no entry
        // for modifier words, so "Shift" alone is refused.
        if (tokens.size() > 1) {
            if (auto modifier = modifier_of(token)) {
                combo.modifiers |= *modifier;
                continue;
            }
        }
        auto key = key_of(token);
        if (!key) return std::nullopt;
        combo.code = std::move(*key);
        have_key = true;
    }
    // Reached when the text holds modifiers only, as in "Ctrl+Shift".
    if (!have_key) return std::nullopt;
    return combo;
}

}  // namespace

std::string_view action_name(ShortcutAction action) { return kActionNames[static_cast<std::size_t>(action)]; }

std::optional<ShortcutAction> parse_shortcut_action(std::string_view text) {
    for (auto action : kShortcutActions) {
        if (action_name(action) == text) return action;
    }
    return std::nullopt;
}

std::string_view shortcut_error_text(ShortcutError error) {
    switch (error) {
        case ShortcutError::conflict: return "Conflict";
        case ShortcutError::unsupported: return "Unsupported";
        case ShortcutError::invalid: break;
    }
    // The invalid case breaks out to here, so a value outside the enum gets a text too.
    return "Invalid";
}

std::string_view default_accelerator(ShortcutAction action) { return kDefaults[static_cast<std::size_t>(action)]; }

std::expected<NormalizedAccelerator, ShortcutError> normalize_accelerator(std::string_view text) {
    const auto trimmed = runtime::trim_ascii_space(text);
    if (trimmed.empty()) return std::unexpected(ShortcutError::invalid);
    auto combo = read_accelerator(trimmed);
    if (!combo) return std::unexpected(ShortcutError::invalid);
    if (combo->modifiers == 0) {
        // Without a modifier only a function key may stand alone.
        const auto word = upper(trimmed);
        // With no modifier there was a single token, so the whole trimmed text is the key word,
        // already accepted by read_accelerator. "F5" passes; "F" and "A" are too short, and
        // "Space" does not start with F.
        if (word.size() < 2 || word[0] != 'F' || !all_digits(std::string_view(word).substr(1))) {
            return std::unexpected(ShortcutError::invalid);
        }
    }
    // The text is built before the combination is moved into the result; the other way round it
    // would read a moved-from object.
    auto canonical = platform::canonical_text(*combo);
    return NormalizedAccelerator{std::move(*combo), std::move(canonical)};
}

ShortcutError classify_registration_failure(std::string_view facility_text) {
    // Lower-cased so that the match ignores case. The choice rests on the message's wording alone:
    // a text with neither phrase, an empty one included, counts as unsupported.
    const std::string lower = runtime::ascii_lower(facility_text);
    if (lower.find("already registered") != std::string::npos || lower.find("already in use") != std::string::npos) {
        return ShortcutError::conflict;
    }
    return ShortcutError::unsupported;
}

}  // namespace vyn::desktop::integration
