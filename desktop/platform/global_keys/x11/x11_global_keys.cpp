#include "desktop/platform/global_keys/x11/x11_global_keys.hpp"

#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/runtime/env.hpp"
#include "desktop/platform/global_keys/wayland_session.hpp"

namespace vyn::desktop::platform {
namespace {

constexpr unsigned kModifierMask = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;
constexpr std::array<unsigned, 4> kLockVariants{0, LockMask, Mod2Mask, LockMask | Mod2Mask};

struct CodeSym {
    std::string_view code;
    KeySym sym;
};

constexpr CodeSym kNamedKeys[] = {
    {"Backquote", XK_grave}, {"Backslash", XK_backslash}, {"BracketLeft", XK_bracketleft},
    {"BracketRight", XK_bracketright}, {"Comma", XK_comma}, {"Equal", XK_equal}, {"Minus", XK_minus},
    {"Period", XK_period}, {"Quote", XK_apostrophe}, {"Semicolon", XK_semicolon}, {"Slash", XK_slash},
    {"ArrowUp", XK_Up}, {"ArrowDown", XK_Down}, {"ArrowLeft", XK_Left}, {"ArrowRight", XK_Right},
    {"Escape", XK_Escape}, {"Pause", XK_Pause}, {"Backspace", XK_BackSpace}, {"CapsLock", XK_Caps_Lock},
    {"Enter", XK_Return}, {"Space", XK_space}, {"Tab", XK_Tab}, {"Delete", XK_Delete}, {"End", XK_End},
    {"Home", XK_Home}, {"Insert", XK_Insert}, {"PageDown", XK_Next}, {"PageUp", XK_Prior},
    {"PrintScreen", XK_Print}, {"ScrollLock", XK_Scroll_Lock}, {"NumLock", XK_Num_Lock},
    {"NumpadAdd", XK_KP_Add}, {"NumpadSubtract", XK_KP_Subtract}, {"NumpadMultiply", XK_KP_Multiply},
    {"NumpadDivide", XK_KP_Divide}, {"NumpadDecimal", XK_KP_Decimal}, {"NumpadEnter", XK_KP_Enter},
    {"NumpadEqual", XK_KP_Equal}, {"MediaPlayPause", XF86XK_AudioPlay}, {"MediaPlay", XF86XK_AudioPlay},
    {"MediaPause", XF86XK_AudioPause}, {"MediaStop", XF86XK_AudioStop}, {"MediaTrackNext", XF86XK_AudioNext},
    {"MediaTrackPrevious", XF86XK_AudioPrev}, {"AudioVolumeUp", XF86XK_AudioRaiseVolume},
    {"AudioVolumeDown", XF86XK_AudioLowerVolume}, {"AudioVolumeMute", XF86XK_AudioMute},
};

std::optional<KeySym> keysym_of(std::string_view code) {
    auto number_after = [&](std::string_view prefix) -> std::optional<int> {
        if (!code.starts_with(prefix) || code.size() == prefix.size()) return std::nullopt;
        int n = 0;
        for (char c : code.substr(prefix.size())) {
            if (c < '0' || c > '9') return std::nullopt;
            n = n * 10 + (c - '0');
        }
        return n;
    };
    if (code.size() == 4 && code.starts_with("Key") && code[3] >= 'A' && code[3] <= 'Z') {
        return XK_a + (code[3] - 'A');
    }
    if (auto n = number_after("Digit"); n && *n <= 9) return XK_0 + *n;
    if (auto n = number_after("Numpad"); n && *n <= 9) return XK_KP_0 + *n;
    if (auto n = number_after("F"); n && *n >= 1 && *n <= 24) return XK_F1 + (*n - 1);
    for (const auto& entry : kNamedKeys) {
        if (entry.code == code) return entry.sym;
    }
    return std::nullopt;
}

unsigned x_modifiers(const KeyCombo& combo) {
    unsigned mask = 0;
    if (combo.modifiers & KeyCombo::shift) mask |= ShiftMask;
    if (combo.modifiers & KeyCombo::control) mask |= ControlMask;
    if (combo.modifiers & KeyCombo::alt) mask |= Mod1Mask;
    if (combo.modifiers & KeyCombo::super) mask |= Mod4Mask;
    return mask;
}

// Refuses every registration with one reason.
class RefusingGlobalKeys final : public GlobalKeys {
  public:
    explicit RefusingGlobalKeys(std::string reason) : reason_(std::move(reason)) {}
    std::expected<void, std::string> register_combo(const KeyCombo&) override { return std::unexpected(reason_); }
    std::expected<void, std::string> unregister_combo(const KeyCombo&) override { return std::unexpected(reason_); }
    void set_handler(Handler) override {}

  private:
    std::string reason_;
};

class X11GlobalKeys final : public GlobalKeys {
  public:
    explicit X11GlobalKeys(GdkDisplay* display)
        : display_(display), xdisplay_(gdk_x11_display_get_xdisplay(display)), root_(DefaultRootWindow(xdisplay_)) {
        // Auto-repeat then sends presses only; the filter keeps one press per hold.
        Bool supported = False;
        XkbSetDetectableAutoRepeat(xdisplay_, True, &supported);
        gdk_window_add_filter(nullptr, &X11GlobalKeys::filter, this);
    }

    ~X11GlobalKeys() override {
        gdk_window_remove_filter(nullptr, &X11GlobalKeys::filter, this);
        for (const auto& grab : grabs_) ungrab(grab);
        XFlush(xdisplay_);
    }

    std::expected<void, std::string> register_combo(const KeyCombo& combo) override {
        // X lets one client grab a combination twice without a word; refuse it as
        // the system refuses a combination another program holds.
        if (find(combo) != grabs_.end()) return std::unexpected(already_registered_text(combo));
        const auto sym = keysym_of(combo.code);
        const KeyCode code = sym ? XKeysymToKeycode(xdisplay_, *sym) : 0;
        if (code == 0) return std::unexpected(fmt::format("no key code for {}", combo.code));
        Grab grab{combo, code, x_modifiers(combo), false};
        gdk_x11_display_error_trap_push(display_);
        for (unsigned variant : kLockVariants) {
            XGrabKey(xdisplay_, code, grab.modifiers | variant, root_, False, GrabModeAsync, GrabModeAsync);
        }
        const int error = gdk_x11_display_error_trap_pop(display_);
        if (error != 0) {
            ungrab(grab);
            if (error == BadAccess) return std::unexpected(already_registered_text(combo));
            return std::unexpected(fmt::format("X error {} while grabbing {}", error, canonical_text(combo)));
        }
        grabs_.push_back(grab);
        return {};
    }

    std::expected<void, std::string> unregister_combo(const KeyCombo& combo) override {
        auto found = find(combo);
        if (found == grabs_.end()) return std::unexpected(fmt::format("not registered: {}", canonical_text(combo)));
        ungrab(*found);
        grabs_.erase(found);
        return {};
    }

    void set_handler(Handler handler) override { handler_ = std::move(handler); }

  private:
    struct Grab {
        KeyCombo combo;
        KeyCode code;
        unsigned modifiers;
        bool down;
    };

    std::vector<Grab>::iterator find(const KeyCombo& combo) {
        return std::ranges::find_if(grabs_, [&](const Grab& g) { return g.combo == combo; });
    }

    void ungrab(const Grab& grab) {
        gdk_x11_display_error_trap_push(display_);
        for (unsigned variant : kLockVariants) XUngrabKey(xdisplay_, grab.code, grab.modifiers | variant, root_);
        gdk_x11_display_error_trap_pop_ignored(display_);
    }

    static GdkFilterReturn filter(GdkXEvent* raw, GdkEvent*, gpointer self) {
        return static_cast<X11GlobalKeys*>(self)->on_event(*static_cast<XEvent*>(raw));
    }

    GdkFilterReturn on_event(const XEvent& event) {
        if (event.type != KeyPress && event.type != KeyRelease) return GDK_FILTER_CONTINUE;
        const auto& key = event.xkey;
        if (key.window != root_) return GDK_FILTER_CONTINUE;
        const unsigned mods = key.state & kModifierMask;
        auto found = std::ranges::find_if(grabs_, [&](const Grab& g) {
            // A release may come with the modifiers already let go.
            return g.code == key.keycode && (event.type == KeyRelease ? g.down : g.modifiers == mods);
        });
        if (found == grabs_.end()) return GDK_FILTER_CONTINUE;
        const bool pressed = event.type == KeyPress;
        if (pressed == found->down) return GDK_FILTER_REMOVE;  // auto-repeat while held
        found->down = pressed;
        if (handler_) {
            const KeyCombo combo = found->combo;
            handler_(combo, pressed);
        }
        return GDK_FILTER_REMOVE;
    }

    GdkDisplay* display_;
    Display* xdisplay_;
    Window root_;
    std::vector<Grab> grabs_;
    Handler handler_;
};

}  // namespace

std::unique_ptr<GlobalKeys> make_x11_global_keys() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) {
        return std::make_unique<RefusingGlobalKeys>("no X11 display for global shortcuts");
    }
    // Under XWayland a grab on the root window succeeds but keys pressed while another
    // program has the focus never reach it: the shortcut would only seem to work.
    if (wayland_session(runtime::current_env())) {
        return std::make_unique<RefusingGlobalKeys>("root-window key grabs are not delivered in a Wayland session");
    }
    return std::make_unique<X11GlobalKeys>(display);
}

}  // namespace vyn::desktop::platform
