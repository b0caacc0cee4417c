/*
 * Checks what each call announcement does to audio, window events, desktop notifications and the
 * log. Fixture joins fakes for these into one AnnouncementPorts, a test passes that to the
 * function under test, and the fakes are then read back. An incoming call touches all four, a
 * missed call leaves audio alone, and an outgoing ringing call touches audio without a window
 * event.
 */
#include "desktop/app/call_announcements.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/host_state/notify_labels.hpp"
#include "desktop/audio/fake/fake_call_audio_backend.hpp"
#include "desktop/platform/notifications/fake_notification_bus.hpp"
#include "desktop/platform/shell/fake_window_shell.hpp"

namespace vyn::desktop {
namespace {

// Later members are built from earlier ones, so the declaration order matters. Both lambdas
// capture `this` and write to the same `lines`, so a Fixture must stay where it was constructed.
struct Fixture {
    std::shared_ptr<audio::FakeCallAudioBackend> backend = std::make_shared<audio::FakeCallAudioBackend>();
    EngineState engine_state{backend, std::make_unique<engine::SoftphoneEngine>()};
    platform::FakeWindowShell shell;
    platform::FakeNotificationBus bus;
    std::vector<std::string> lines;
    platform::DesktopNotifier notifier{bus, [this](const std::string& l) { lines.push_back(l); }};
    AnnouncementPorts ports{engine_state, shell, notifier, [this](std::string_view l) { lines.emplace_back(l); }};
};

std::vector<std::string> operations(const audio::FakeCallAudioBackend& backend) {
    std::vector<std::string> out;
    for (const auto& call : backend.calls()) out.push_back(call.operation);
    return out;
}

TEST(CallAnnouncements, IncomingFromAnEmptyPartyWithDefaultLabels) {
    Fixture f;
    // Set before the announcement, as the log line checked at the end reports actions=true.
    f.bus.set_capabilities({"actions", "body"});
    announce_incoming_call(f.ports, "c1", "");
    EXPECT_EQ(operations(*f.backend), (std::vector<std::string>{"start_audio_warm_up", "attach_call_capture"}));
    ASSERT_EQ(f.shell.emitted().size(), 1u);
    EXPECT_EQ(f.shell.emitted()[0], (platform::FakeWindowShell::Emitted{"softphone://incoming-call",
                                                                       R"({"callId":"c1","party":""})"}));
    const auto notices = f.bus.notifies();
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices.back().request.summary, "Incoming call");
    // The event passes the party on as given, while the notice puts a readable text in its place.
    EXPECT_EQ(notices.back().request.body, "Unknown caller");
    ASSERT_FALSE(f.lines.empty());
    EXPECT_EQ(f.lines.back(), "desktop: incoming call c1 announced, notification actions=true\n");
}

TEST(CallAnnouncements, MissedCallNoticeAndEventWithoutAudio) {
    Fixture f;
    announce_missed_call(f.ports, "c2", "200");
    EXPECT_TRUE(f.backend->calls().empty());
    EXPECT_EQ(f.shell.emitted()[0].event, "softphone://missed-call");
    EXPECT_EQ(f.bus.notifies().back().request.summary, "Missed call");
    EXPECT_EQ(f.bus.notifies().back().request.body, "200");
}

TEST(CallAnnouncements, ClearingClosesEarlierIdsAndReportsFailures) {
    Fixture f;
    announce_missed_call(f.ports, "c1", "100");
    clear_call_toasts(f.ports);
    EXPECT_TRUE(f.notifier.open_ids().empty());
    // The first clear left no open ids, so another toast is needed before a failing close can show
    // up. The failure is logged and not returned to the caller.
    announce_missed_call(f.ports, "c2", "100");
    f.bus.fail_close(platform::NotificationBusError{"server gone", false});
    clear_call_toasts(f.ports);
    EXPECT_EQ(f.lines.back(), "desktop: clearing call toasts failed: server gone\n");
    EXPECT_EQ(toast_app_id(), "tech.tovra.softphone");
}

TEST(CallAnnouncements, OutgoingRingingBindsLiveCapture) {
    Fixture f;
    bind_ringing_outgoing_call(f.ports, "o1");
    ASSERT_EQ(f.backend->calls().size(), 1u);
    // The last argument marks the capture as live; the single recorded call also shows that no
    // separate warm-up takes place.
    EXPECT_EQ(f.backend->calls()[0].args.back(), "true");
    EXPECT_TRUE(f.shell.emitted().empty());
}

}  // namespace
}  // namespace vyn::desktop
