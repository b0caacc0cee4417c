// set_tray_status through the dispatcher, over a desktop host with fake windows and a
// fake tray icon.

#include <gtest/gtest.h>

#include "desktop/commands/production_wiring.hpp"
#include "desktop/integration/desktop_host.hpp"
#include "desktop/integration/desktop_state.hpp"
#include "desktop/integration/fake_host_loop.hpp"
#include "desktop/platform/tray/fake_tray_host.hpp"
#include "desktop/platform/windows/fake_window_ops.hpp"
#include "desktop/update/update_state.hpp"
#include "tests/commands/command_harness.hpp"

namespace vyn::desktop::commands::test {
namespace {

// The tray report through the dispatcher: the record is read with its defaults (object
// or array form), the call-busy flag follows ringing OR inCall, the labels are stored
// and announced whether or not the icon exists; a refused record changes nothing.
TEST(SetTrayStatusCommand, StoresAnnouncesAndSetsTheCallBusyFlag) {
    CommandHarness harness(production_wiring());
    auto state = integration::desktop_state_new();
    platform::FakeWindowOps windows;
    integration::ThreadDelayedRunner later;
    integration::FakeHostLoop loop;
    const auto& emitted = loop.emitted;
    harness.app->desktop_host.store(
        std::make_shared<integration::DesktopHost>(integration::DesktopHost{*state, windows, loop, later}));
    platform::FakeTrayHost tray;

    using Json = nlohmann::json;
    integration::TrayLabels ringing;
    ringing.tooltip = "VYN Softphone";
    ringing.ringing = true;
    integration::TrayLabels in_call;
    in_call.in_call = true;
    integration::TrayLabels from_array;
    from_array.status = "Registered";
    from_array.tooltip = "tip";
    from_array.show = "Open";
    struct Row {
        std::string what;
        Json labels;
        bool icon;
        std::string answer;  // empty: null
        integration::TrayLabels stored;
        bool busy;
        bool busy_changed;  // the time of the flag's change recorded
    };
    const std::vector<Row> rows = {
        {"empty record, no icon yet", Json::object(), false, "tray unavailable", integration::tray_labels_for(""), false, false},
        {"ringing", {{"tooltip", "VYN Softphone"}, {"ringing", true}}, true, "", ringing, true, true},
        {"array form, call over", Json::array({"Registered", "tip", "Open"}), true, "", from_array, false, true},
        {"in a call, unknown key ignored", {{"inCall", true}, {"other", 1}}, true, "", in_call, true, true},
    };
    for (const auto& row : rows) {
        if (row.icon && !*integration::lock_ignoring_poison(state->tray)) {
            *integration::lock_ignoring_poison(state->tray) = std::make_shared<platform::FakeTrayHost::Icon>(tray);
        }
        const auto before = emitted.size();
        const auto changed_before = update::busy_changed_at(*harness.update);
        const auto reply = harness.call("set_tray_status", Json{{"labels", row.labels}});
        if (row.answer.empty()) {
            EXPECT_EQ(value_of(reply), nullptr) << row.what;
        } else {
            EXPECT_EQ(error_of(reply), row.answer) << row.what;
        }
        EXPECT_EQ(integration::copy_of(state->tray_labels), row.stored) << row.what;
        EXPECT_EQ(harness.update->call_busy.load(), row.busy) << row.what;
        EXPECT_EQ(update::busy_changed_at(*harness.update) != changed_before, row.busy_changed) << row.what;
        EXPECT_EQ(emitted.size(), before + 1) << row.what;
        EXPECT_EQ(emitted.back(), (integration::FakeHostLoop::Emitted{"softphone://tray-menu-state", "null"}))
            << row.what;
        if (row.icon) {
            EXPECT_EQ(tray.tooltips().back(), row.stored.tooltip) << row.what;
        }
    }

    for (const Json& refused : {Json(nullptr), Json("x"), Json{{"status", nullptr}}, Json{{"inCall", "true"}}}) {
        const auto emits = emitted.size();
        const auto reply = harness.call("set_tray_status", Json{{"labels", refused}});
        EXPECT_EQ(error_of(reply).rfind("invalid args `labels` for command `set_tray_status`: ", 0), 0u)
            << error_of(reply);
        EXPECT_EQ(emitted.size(), emits);
        EXPECT_EQ(integration::copy_of(state->tray_labels), in_call);
        EXPECT_TRUE(harness.update->call_busy.load());
    }
}

}  // namespace
}  // namespace vyn::desktop::commands::test
