#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "core/runtime/named_thread.hpp"
#include "desktop/host_state/engine_state.hpp"
#include "desktop/host_state/inbound_state.hpp"
#include "desktop/update/update_state.hpp"
#include "desktop/app/wiring/command_bridge.hpp"
#include "desktop/app/wiring/event_relay.hpp"
#include "desktop/app/wiring/host_states.hpp"
#include "desktop/app/wiring/host_setup.hpp"
#include "desktop/audio/fake/fake_call_audio_backend.hpp"
#include "desktop/commands/command_host.hpp"
#include "desktop/commands/production_wiring.hpp"
#include "desktop/integration/desktop_state.hpp"
#include "desktop/integration/meeting_origins.hpp"
#include "desktop/platform/shell/fake_window_shell.hpp"

namespace vyn::desktop {
namespace {

struct Wired {
    std::shared_ptr<audio::FakeCallAudioBackend> backend = std::make_shared<audio::FakeCallAudioBackend>();
    std::shared_ptr<Host> app = std::make_shared<Host>("0.2.57");
    std::vector<std::string> trace;
    platform::FakeWindowShell shell;

    Wired() {
        make_host_states(*app, std::make_unique<engine::SoftphoneEngine>(1), backend, trace);
        app->commands = std::make_shared<commands::CommandHost>(commands::production_wiring());
        shell.set_invoke_handler(command_dispatcher(app));
    }
    ~Wired() { app->commands->shutdown(); }
    // "ok <json>" or "error <text>".
    std::string invoke(std::string name, std::string args = "{}") {
        auto reply = shell.invoke(platform::Invocation{"main", true, std::move(name), std::move(args)});
        return reply ? "ok " + *reply : "error " + reply.error();
    }
};

TEST(HostWiring, StatesAreMadeInStartUpOrder) {
    Wired h;
    EXPECT_EQ(h.trace,
              (std::vector<std::string>{"UpdateState", "MeetingState", "DesktopState", "InboundState", "EngineState"}));
    EXPECT_TRUE(h.app->engine);
    EXPECT_TRUE(h.app->inbound);
    EXPECT_TRUE(h.app->meetings);
    EXPECT_TRUE(h.app->desktop);
    EXPECT_FALSE(h.app->inbound->thread_started.load());
    EXPECT_EQ(h.app->engine->audio, h.backend);

    // The desktop integration makes its link and launch states right after UpdateState.
    Host with_integration("0.2.57");
    std::vector<std::string> trace;
    std::vector<std::string> seen_when_called;
    make_host_states(with_integration, std::make_unique<engine::SoftphoneEngine>(1), h.backend, trace,
                     [&](Host& host) { seen_when_called.push_back(host.update ? "UpdateState" : "none"); });
    EXPECT_EQ(seen_when_called, std::vector<std::string>{"UpdateState"});
    EXPECT_EQ(trace, (std::vector<std::string>{"UpdateState", "LinkState", "LaunchState", "MeetingState",
                                               "DesktopState", "InboundState", "EngineState"}));
}

// Each call is answered exactly once (a second answer would break the fake's promise).
TEST(HostWiring, PageCommandsReachTheDispatcherAndItsAnswerComesBackAsJson) {
    Wired h;
    struct Case {
        const char* name;
        const char* args;
        const char* reply;
    };
    const Case cases[] = {
        {"x", "{}", "error Command x not found"},
        {"set_call_busy", R"({"busy":true})", "ok null"},
        {"set_call_busy", "{}", "error command set_call_busy missing required key busy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.args);
        EXPECT_EQ(h.invoke(c.name, c.args), c.reply);
    }
    EXPECT_TRUE(h.app->update->call_busy.load());
    // Arguments that are not JSON reach the dispatcher as bytes; its reader refuses them.
    EXPECT_TRUE(h.invoke("set_call_busy", "{not json").starts_with("error ")) << h.invoke("set_call_busy", "{not json");
}

TEST(HostWiring, RelayForwardsOnlyWhileAttached) {
    platform::FakeWindowShell shell;
    ShellEventRelay relay;
    relay.emit("softphone://a", "1");
    relay.attach(&shell);
    relay.emit("softphone://b", "2");
    relay.detach();
    relay.emit("softphone://c", "3");
    EXPECT_EQ(shell.emitted(), (std::vector<platform::FakeWindowShell::Emitted>{{"softphone://b", "2"}}));
}

TEST(HostWiring, SetUpStepsClaimTheInboundThreadOnceAndAttachTheQualitySink) {
    Wired h;
    h.app->events = std::make_shared<ShellEventRelay>();
    HostSetup services(h.app, h.shell, {"vyn-softphone", "--minimized"});
    EXPECT_FALSE(services.has_desktop_integration());
    EXPECT_TRUE(services.claim_inbound_thread());
    EXPECT_FALSE(services.claim_inbound_thread());
    services.attach_quality_report_sink();
    ASSERT_FALSE(h.backend->calls().empty());
    EXPECT_EQ(h.backend->calls().back().operation, "set_quality_report_sink");
    platform::WindowSpec main_window;
    main_window.label = "main";
    ASSERT_TRUE(h.shell.create_window(main_window));
    services.desktop_setup();
    EXPECT_TRUE(h.shell.shown().empty()) << "a start at login stays hidden";
    HostSetup shown(h.app, h.shell, {"vyn-softphone"});
    shown.desktop_setup();
    EXPECT_EQ(h.shell.shown(), std::vector<std::string>{"main"});

    // Thread names longer than the kernel's 15 bytes are kept in full.
    std::promise<std::string> name;
    ASSERT_TRUE(services.spawn_thread("softphone-inbound",
                                      [&name] { name.set_value(std::string(runtime::current_thread_name())); }));
    EXPECT_EQ(name.get_future().get(), "softphone-inbound");
}

}  // namespace
}  // namespace vyn::desktop
