// The two device-choice commands through the dispatcher: the process-wide choice is
// stored trimmed before the engine lock, the engine gets device names, running calls
// are told under the engine lock.

#include <gtest/gtest.h>

#include "desktop/audio/audio_devices.hpp"
#include "desktop/commands/production_wiring.hpp"
#include "desktop/platform/audio_host/fake/fake_audio_host.hpp"
#include "tests/commands/command_harness.hpp"

namespace vyn::desktop::commands::test {
namespace {

using Json = nlohmann::json;
using Name = std::optional<std::string>;

// Endpoint ids are the device keys. The speaker "Desk" is one endpoint's name and a
// later one's id; the microphone's id "m1" is no speaker's.
std::shared_ptr<vyn::platform::FakeAudioHost> lab_host() {
    // Order matters here. The text "Desk" fits o1 by name and the last device by key, and the test
    // below expects the engine to get "Desk", not "Headset". Moving the headset before o1 would
    // change what that row proves.
    auto host = std::make_shared<vyn::platform::FakeAudioHost>();
    const struct {
        const char* key;
        const char* name;
        vyn::platform::AudioDirection direction;
    } devices[] = {{"m1", "Mic", vyn::platform::AudioDirection::input},
                   {"o1", "Desk", vyn::platform::AudioDirection::output},
                   {"Desk", "Headset", vyn::platform::AudioDirection::output}};
    for (const auto& d : devices) {
        vyn::platform::FakeDevice device;
        device.key = d.key;
        device.name = d.name;
        device.direction = d.direction;
        host->add_device(device);
    }
    return host;
}

// The endpoint choice lives outside the harness, so it is cleared before and after each test;
// otherwise one test's choice would show up in the next. The fake host goes in before a command is
// called, since the endpoint command turns ids into this host's device names.
struct AudioSelection : ::testing::Test {
    CommandHarness harness{production_wiring()};
    void SetUp() override {
        harness.app->audio_host = lab_host();
        audio::store_endpoint_choices({});
    }
    void TearDown() override { audio::store_endpoint_choices({}); }
    std::pair<Name, Name> engine_names() {
        auto& store = harness.state->core->selected_audio_devices;
        return {store.input.copy(), store.output.copy()};
    }
};

// The rows run in order on one harness and nothing is reset between them, so a row also proves
// that an argument left out clears the older value. Row one stores the output "o1"; row two sends
// an input alone and expects no output in either place.
TEST_F(AudioSelection, StoreTheTrimmedChoiceAndTheEnginesDeviceNames) {
    struct Row {
        std::string what;
        std::string command;
        Json args;
        Name stored_input, stored_output;   // the process-wide choice
        Name engine_input, engine_output;   // the engine's device names
    };
    // The first row traced: " m1\t" is stored as "m1", and the engine gets "Mic", the name of the
    // endpoint with that key. The devices command does no such lookup: " Desk " is stored trimmed
    // but reaches the engine with its blanks.
    const std::vector<Row> rows = {
        {"endpoint ids, trimmed", "softphone_set_audio_endpoints", {{"input", " m1\t"}, {"output", "o1"}},
         "m1", "o1", "Mic", "Desk"},
        {"a friendly name", "softphone_set_audio_endpoints", {{"input", "Mic"}}, "Mic", std::nullopt, "Mic",
         std::nullopt},
        {"a name and a later id: the earlier endpoint", "softphone_set_audio_endpoints", {{"output", "Desk"}},
         std::nullopt, "Desk", std::nullopt, "Desk"},
        {"no endpoint has the id", "softphone_set_audio_endpoints", {{"input", "gone"}, {"output", nullptr}},
         "gone", std::nullopt, std::nullopt, std::nullopt},
        {"a microphone's id is no speaker", "softphone_set_audio_endpoints", {{"output", "m1"}}, std::nullopt, "m1",
         std::nullopt, std::nullopt},
        {"blanks only", "softphone_set_audio_endpoints", {{"input", "   "}}, std::nullopt, std::nullopt,
         std::nullopt, std::nullopt},
        {"device names as sent", "softphone_set_audio_devices", {{"input", "  "}, {"output", " Desk "}},
         std::nullopt, "Desk", "  ", " Desk "},
        {"both absent", "softphone_set_audio_devices", Json::object(), std::nullopt, std::nullopt, std::nullopt,
         std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        harness.backend->clear_calls();
        // An id that no endpoint has is still answered with null, not with an error; the engine is
        // just left without a device name.
        EXPECT_EQ(value_of(harness.call(row.command, row.args)), nullptr);
        const auto stored = audio::stored_endpoint_choices();
        EXPECT_EQ(stored.input, row.stored_input);
        EXPECT_EQ(stored.output, row.stored_output);
        EXPECT_EQ(engine_names(), std::make_pair(row.engine_input, row.engine_output));
        const auto calls = harness.backend->calls();
        // ASSERT, not EXPECT, because the next lines index the first call and must not run on an
        // empty list.
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].operation, "restart_all_call_audio");
        EXPECT_EQ(calls[0].held_locks, std::vector<std::string>{"EngineState"});
    }
}

// A poisoned engine lock: the process-wide choice is already stored, the engine and
// the running calls are left alone.
TEST_F(AudioSelection, APoisonedEngineLockLeavesTheEngineAlone) {
    // The exception leaves the block while the guard is alive, and that is what poisons the lock.
    // It stays poisoned for the rest of the test, so both commands meet it.
    try {
        auto guard = lock_engine(*harness.state);
        ASSERT_TRUE(guard);
        throw std::runtime_error("fault under the engine lock");
    } catch (const std::runtime_error&) {
    }
    for (const auto* command : {"softphone_set_audio_devices", "softphone_set_audio_endpoints"}) {
        SCOPED_TRACE(command);
        // Without this, the "m1" stored by the first command would satisfy the check made after
        // the second.
        audio::store_endpoint_choices({});
        harness.backend->clear_calls();
        EXPECT_EQ(error_of(harness.call(command, Json{{"input", "m1"}})), kPoisoned);
        EXPECT_EQ(audio::stored_endpoint_choices().input, Name("m1"));
        EXPECT_TRUE(harness.backend->calls().empty());
    }
}

}  // namespace
}  // namespace vyn::desktop::commands::test
