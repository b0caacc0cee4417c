#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/audio/routines/ended_call_sweep.hpp"
#include "desktop/host_state/engine_state.hpp"
#include "desktop/host_state/lock_order.hpp"
#include "desktop/audio/routines/unregister_blocking.hpp"
#include "desktop/audio/fake/fake_call_audio_backend.hpp"
#include "core/engine/account_install.hpp"
#include "core/engine/registration.hpp"
#include "core/sip/ua/digest.hpp"
#include "tests/support/sipp.hpp"

namespace vyn::desktop {
namespace {

using audio::RecordedBackendCall;

// Backend operations that ran while a host lock was held.
std::vector<RecordedBackendCall> calls_holding_locks(const audio::FakeCallAudioBackend& backend) {
    std::vector<RecordedBackendCall> found;
    for (const auto& call : backend.calls()) {
        if (!call.held_locks.empty()) found.push_back(call);
    }
    return found;
}

struct Sweep {
    std::shared_ptr<audio::FakeCallAudioBackend> backend = std::make_shared<audio::FakeCallAudioBackend>();
    EngineState state{backend, std::make_unique<engine::SoftphoneEngine>(1)};
    std::vector<std::string> reversals;
    Sweep() {
        set_lock_order_observer([this](std::string_view line) { reversals.emplace_back(line); });
    }
    ~Sweep() { set_lock_order_observer({}); }

    void pending(std::vector<std::string> ids) {
        for (auto& id : ids) lock_pending_audio_calls(state)->insert(id);
    }
    void pair(std::string held, std::string consultation) { (*lock_attended_pairs(state))[held] = consultation; }
    std::vector<RecordedBackendCall> calls() const { return backend->calls(); }
};

std::string ended(const std::string& id) { return R"({"callId":")" + id + R"(","state":"ended"})"; }

TEST(EndedCallSweep, ReleasesOnlyWhatEndedCallsHold) {
    struct Case {
        std::string what;
        std::vector<std::string> pending;
        std::vector<std::pair<std::string, std::string>> pairs;
        std::string list;
        std::vector<RecordedBackendCall> backend_calls;
        std::vector<std::pair<std::string, std::string>> pairs_left;
    };
    const std::vector<Case> cases = {
        {"empty list", {"a"}, {}, "[]", {}, {}},
        {"no call ended", {"a"}, {}, R"([{"callId":"a","state":"active"}])", {}, {}},
        {"ended call in neither table", {}, {}, "[" + ended("a") + "]", {}, {}},
        {"ended call with local audio", {"a"}, {}, "[" + ended("a") + "]", {{"stop_call_audio", {"a"}, {}}}, {}},
        {"ended consultation of a held call", {}, {{"held", "a"}}, "[" + ended("a") + "]",
         {{"move_capture_to_call", {"a", "held"}, {}}}, {}},
        {"ended held call only a key", {}, {{"a", "consult"}}, "[" + ended("a") + "]", {}, {}},
        {"named by several pairs: the first key in map order", {}, {{"h1", "a"}, {"h2", "a"}, {"a", "x"}, {"k", "v"}},
         "[" + ended("a") + "]", {{"move_capture_to_call", {"a", "h1"}, {}}}, {{"k", "v"}}},
        {"other shapes are passed over", {"a"}, {},
         R"([1,"a",{"callId":"a","state":"Ended"},{"callId":7,"state":"ended"},{"state":"ended"},{"callId":"a"}])", {}, {}},
    };
    for (const auto& c : cases) {
        Sweep host;
        host.pending(c.pending);
        for (const auto& [held, consult] : c.pairs) host.pair(held, consult);
        EXPECT_TRUE(sweep_ended_calls_from_json(host.state, c.list).has_value()) << c.what;
        EXPECT_EQ(host.calls(), c.backend_calls) << c.what;
        std::vector<std::pair<std::string, std::string>> left;
        {
            auto pairs = lock_attended_pairs(host.state);
            left.assign(pairs->begin(), pairs->end());
        }
        EXPECT_EQ(left, c.pairs_left) << c.what;
        // Sweeping again finds nothing left to release.
        host.backend->clear_calls();
        EXPECT_TRUE(sweep_ended_calls_from_json(host.state, c.list).has_value());
        EXPECT_TRUE(host.calls().empty()) << c.what;
        EXPECT_TRUE(calls_holding_locks(*host.backend).empty()) << c.what;
        EXPECT_TRUE(host.reversals.empty()) << c.what;
    }
}

TEST(EndedCallSweep, ATextThatIsNotAnArrayFailsAndReleasesNothing) {
    Sweep host;
    host.pending({"a"});
    auto swept = sweep_ended_calls_from_json(host.state, R"({"callId":"a","state":"ended"})");
    ASSERT_FALSE(swept.has_value());
    EXPECT_NE(swept.error().find(" at line 1 column "), std::string::npos) << swept.error();
    EXPECT_TRUE(host.calls().empty());
    EXPECT_EQ(lock_pending_audio_calls(host.state)->size(), 1u);
}

TEST(EndedCallSweep, APoisonedEngineMutexAnswersItsTextAndReleasesNothing) {
    Sweep host;
    host.pending({"a"});
    try {
        auto engine = lock_engine(host.state);
        throw std::runtime_error("fault");
    } catch (const std::runtime_error&) {
    }
    auto swept = sweep_ended_calls(host.state);
    ASSERT_FALSE(swept.has_value());
    EXPECT_EQ(swept.error(), "poisoned lock: another task failed inside");
    EXPECT_TRUE(host.calls().empty());
}

TEST(EndedCallSweep, AFreshEngineListsNothingToRelease) {
    Sweep host;
    host.pending({"a"});
    EXPECT_TRUE(sweep_ended_calls(host.state).has_value());
    EXPECT_TRUE(host.calls().empty());
}

TEST(EndedCallSweep, AFailedStartIsStoppedOnRelease) {
    Sweep host;
    lock_failed_audio_calls(host.state)->insert("a");
    release_call_host_data(host.state, "a");
    EXPECT_EQ(host.calls(), (std::vector<RecordedBackendCall>{{"stop_call_audio", {"a"}, {}}}));
    EXPECT_TRUE(lock_failed_audio_calls(host.state)->empty());
}

TEST(DrainEnginePendingMap, StopsEveryCallsAudioAndEmptiesTheTables) {
    {
        Sweep host;
        drain_engine_pending_map(host.state);
        EXPECT_EQ(host.backend->operations(), (std::vector<std::string>{"flush_ringback_summaries"}));
    }
    Sweep host;
    host.pending({"a", "b"});
    host.pair("a", "b");
    drain_engine_pending_map(host.state);
    EXPECT_EQ(host.backend->operations(),
              (std::vector<std::string>{"flush_ringback_summaries", "stop_call_audio", "stop_call_audio"}));
    EXPECT_TRUE(lock_pending_audio_calls(host.state)->empty());
    EXPECT_TRUE(lock_attended_pairs(host.state)->empty());
    EXPECT_TRUE(calls_holding_locks(*host.backend).empty());
}

TEST(UnregisterBlocking, WithoutAnAgentSucceedsAndWithAPoisonedMutexAnswersItsText) {
    Sweep host;
    host.pending({"a"});
    EXPECT_TRUE(unregister_blocking(host.state).has_value());
    EXPECT_TRUE(unregister_blocking(host.state).has_value());
    try {
        auto engine = lock_engine(host.state);
        throw std::runtime_error("fault");
    } catch (const std::runtime_error&) {
    }
    host.pending({"b"});
    host.backend->clear_calls();
    auto result = unregister_blocking(host.state);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "poisoned lock: another task failed inside");
    EXPECT_EQ(host.backend->operations(), (std::vector<std::string>{"flush_ringback_summaries", "stop_call_audio"}));
}

// A registrar that grants the registration and refuses taking it back: the refusal's
// status is the whole reply, the audio is released all the same, and the account keeps
// its user agent.
TEST(UnregisterBlocking, ARefusedUnregisterAnswersItsStatus) {
    test::SippRun run;
    run.scenario_xml = R"XML(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="registrar refusing the unregister">
  <recv request="REGISTER"/>
  <send><![CDATA[

      SIP/2.0 200 OK
      [last_Via:]
      [last_From:]
      [last_To:];tag=[pid]SIPpTag01
      [last_Call-ID:]
      [last_CSeq:]
      [last_Contact:];expires=60
      Content-Length: 0

  ]]></send>
  <recv request="REGISTER"/>
  <send><![CDATA[

      SIP/2.0 403 Forbidden
      [last_Via:]
      [last_From:]
      [last_To:];tag=[pid]SIPpTag01
      [last_Call-ID:]
      [last_CSeq:]
      Content-Length: 0

  ]]></send>
</scenario>
)XML";
    auto registrar = test::Sipp::start(run);
    ASSERT_TRUE(registrar) << registrar.error();

    Sweep host;
    const auto core = [&] {
        auto engine = lock_engine(host.state);
        return (**engine)->core();
    }();
    const std::string ha1 = sip::md5_hex("alice:127.0.0.1:alice-secret");
    ASSERT_TRUE(engine::configure_from_json(
        *core, R"({"username":"alice","displayName":"Alice","realm":"127.0.0.1","ha1":")" + ha1 +
                   R"(","registrarHost":"127.0.0.1","registrarPort":)" + std::to_string(registrar->port()) +
                   R"(,"transport":"udp","registrarUri":"sip:127.0.0.1","expiresSecs":60,"codecs":["pcmu"],)"
                   R"("mediaSecurity":"none","mediaSecurityReason":"r","turnRelayAvailable":false})"));
    {
        auto engine = lock_engine(host.state);
        auto registered = (**engine)->run(engine::engine_register(core));
        ASSERT_TRUE(registered) << registered.error().text();
    }
    host.pending({"a"});
    host.backend->clear_calls();

    auto result = unregister_blocking(host.state);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "unregister failed: 403");
    EXPECT_TRUE(core->current_ua()) << "the account keeps its user agent";
    EXPECT_TRUE(lock_pending_audio_calls(host.state)->empty());
    EXPECT_FALSE(host.backend->operations().empty()) << "the audio was released before the unregister";
    auto finished = registrar->wait();
    ASSERT_TRUE(finished) << finished.error();
    EXPECT_TRUE(finished->ok()) << finished->summary();
}

}  // namespace
}  // namespace vyn::desktop
