// A dialled and an answered call against sipp, with the engine resolving the selected
// microphone on a private PulseAudio server: the session's audio binding names the
// source by its description.

#include <gtest/gtest.h>

#include <chrono>

#include "core/engine/calls/answer.hpp"
#include "core/engine/calls/dial.hpp"
#include "core/engine/calls/hangup.hpp"
#include "core/engine/inbound_poll.hpp"
#include "core/engine/selected_audio_devices.hpp"
#include "desktop/audio/setup/audio_setup.hpp"
#include "desktop/platform/audio_host/pulse/pulse_audio_host.hpp"
#include "tests/support/engine_against.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/pulse_server.hpp"
#include "tests/support/sipp.hpp"

namespace vyn::audio {
namespace {

using namespace std::chrono_literals;
using test::EngineAgainst;

// One sink and two sine sources, with "sine" as the default. A binding to "Other Mic" can
// therefore only come from the selection, and one to "Sine Mic" without a selection from the
// default. Names and descriptions differ on purpose of the check: "other" against "Other Mic"
// shows which of them was bound. The default is set last because its source must be loaded first.
std::expected<test::PulseServer, std::string> server_with_two_microphones() {
    return test::PulseServer::start({
        "load-module module-null-sink sink_name=spk "
        "sink_properties='device.description=\"Speaker\"'",
        "load-module module-sine-source source_name=sine frequency=1000 "
        "source_properties='device.description=\"Sine Mic\"'",
        "load-module module-sine-source source_name=other frequency=440 "
        "source_properties='device.description=\"Other Mic\"'",
        "set-default-source sine",
    });
}

// The id must have a session, as at() throws otherwise. The session pointer is taken out of the
// table first and the binding read afterwards, outside the table's access. An empty result means
// that nothing was bound.
std::optional<media::CallAudioBinding> binding_of(engine::EngineCore& engine,
                                                  const std::string& id) {
    const auto session = engine.media_sessions.with([&](auto& map) { return map.at(id); });
    return session->audio_binding.with([](const auto& b) { return b; });
}

// Here sipp is the called side, and the engine dials it once with a selected microphone and once
// with none.
TEST(PulseBinding, ADialBindsTheSelectedSourceOrTheDefault) {
    auto server = server_with_two_microphones();
    ASSERT_TRUE(server) << server.error();
    struct Case {
        std::optional<std::string> selected;
        std::string bound;
    };
    // Each round gets its own port, sipp process and engine, so no selection or call carries over;
    // the PulseAudio server is shared.
    for (const auto& c : {Case{"Other Mic", "Other Mic"}, Case{std::nullopt, "Sine Mic"}}) {
        SCOPED_TRACE(c.selected.value_or("none"));
        auto port = test::free_port();
        ASSERT_TRUE(port) << port.error();
        test::SippRun run;
        run.builtin = "uas";
        run.local_port = *port;
        run.timeout = 20s;
        // sipp has to be up before the dial, which needs it to answer.
        auto uas = test::Sipp::start(run);
        ASSERT_TRUE(uas) << uas.error();

        EngineAgainst us(uas->port());
        // Resolver and selection are both in place before the dial, because the binding is checked
        // as soon as the dial returns.
        us.engine->audio_device_resolver.install(
            audio_device_resolver(std::make_shared<platform::PulseAudioHost>()));
        engine::set_selected_audio_devices(us.engine->selected_audio_devices, c.selected,
                                           std::nullopt);
        const auto dialled =
            runtime::block_on(us.rt.executor(), engine::dial_unless_logout(us.engine, "service"));
        ASSERT_TRUE(dialled) << dialled.error().text();
        EXPECT_EQ(binding_of(*us.engine, *dialled), (media::CallAudioBinding{*dialled, c.bound}));

        // The built-in uas scenario waits for a BYE, so the hang-up must come before wait();
        // without it sipp would sit there until its 20 s timeout.
        ASSERT_TRUE(
            runtime::block_on(us.rt.executor(), engine::engine_hangup(us.engine, *dialled)));
        auto result = uas->wait();
        ASSERT_TRUE(result) << result.error();
        EXPECT_TRUE(result->ok()) << result->summary();
    }
}

// The roles are swapped: sipp calls and the engine answers. The engine is therefore created first,
// with sipp's port already chosen, and sipp starts once the engine's own port can be read.
TEST(PulseBinding, AnAnsweredCallBindsTheSelectedSource) {
    auto server = server_with_two_microphones();
    ASSERT_TRUE(server) << server.error();
    auto port = test::free_port();
    ASSERT_TRUE(port) << port.error();
    EngineAgainst us(*port);
    us.engine->audio_device_resolver.install(
        audio_device_resolver(std::make_shared<platform::PulseAudioHost>()));
    engine::set_selected_audio_devices(us.engine->selected_audio_devices, "Other Mic",
                                       std::nullopt);
    // sipp needs this port as its target, and it is known only once the engine's client has a
    // transport.
    const auto our_port = sip::current_transport(*us.client)->local_addr().port;

    test::SippRun run;
    run.builtin = "uac";
    run.local_port = *port;
    run.target = "127.0.0.1:" + std::to_string(our_port);
    run.service = "1001";
    run.timeout = 20s;
    auto uac = test::Sipp::start(run);
    ASSERT_TRUE(uac) << uac.error();

    std::optional<std::string> ringing;
    // The incoming call enters the table while the engine polls, so the test has to drive the
    // polling itself. With 100 rounds of 100 ms each, it gives up after about 10 s; a poll's own
    // result does not matter, only the table does.
    for (int i = 0; i < 100 && !ringing; ++i) {
        (void)runtime::block_on(us.rt.executor(), engine::engine_poll_inbound(us.engine, 100ms));
        ringing =
            us.engine->calls.with([](const engine::CallTable& t) -> std::optional<std::string> {
                // sipp is the only caller, so the first inbound entry is its call.
                for (const auto& [id, entry] : t)
                    if (entry.direction == engine::CallDirection::inbound) return id;
                return std::nullopt;
            });
    }
    ASSERT_TRUE(ringing) << "no ringing call";
    const auto answered =
        runtime::block_on(us.rt.executor(), engine::engine_answer(us.engine, *ringing));
    ASSERT_TRUE(answered) << answered.error().text();
    EXPECT_EQ(binding_of(*us.engine, *ringing), (media::CallAudioBinding{*ringing, "Other Mic"}));

    // sipp hangs up on its own after a pause; keep reading until its BYE is answered.
    for (int i = 0; i < 100; ++i) {
        (void)runtime::block_on(us.rt.executor(), engine::engine_poll_inbound(us.engine, 100ms));
        // The call may be gone from the table or still be there as ended; both count as over.
        // Looking up with find() rather than at() allows for the first case.
        const auto ended = us.engine->calls.with([&](const engine::CallTable& t) {
            const auto found = t.find(*ringing);
            return found == t.end() || found->second.state == engine::CallState::ended;
        });
        if (ended) break;
    }
    // Reached even when the loop ran out of rounds; sipp's own result then decides whether the
    // call went through to its end.
    auto result = uac->wait();
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->ok()) << result->summary() << result->messages;
}

}  // namespace
}  // namespace vyn::audio
