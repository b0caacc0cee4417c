// Commands whose bodies other parts of the host own, reached by name through
// invoke_handler: the session store, the HTTP bridge and the audio device lists.

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/runtime/env.hpp"
#include "desktop/commands/production_wiring.hpp"
#include "desktop/platform/audio_host/fake/fake_audio_host.hpp"
#include "tests/commands/command_harness.hpp"
#include "tests/support/temp_dir.hpp"

namespace vyn::desktop::commands::test {
namespace {

using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;

// Points the store at a fresh HOME and keeps the Secret Service out of reach, so the
// key lives in the key file beside the document.
class SessionCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        auto dir = vyn::test::TempDir::make("session-commands");
        ASSERT_TRUE(dir) << dir.error();
        dir_.emplace(std::move(*dir));
        env_.set("HOME", dir_->path().string());
        env_.set("XDG_CONFIG_HOME", (dir_->path() / "config").string());
        if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS")) saved_bus_ = bus;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir_->path() / "no-bus").string()).c_str(), 1);
    }
    void TearDown() override {
        if (saved_bus_) {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_bus_->c_str(), 1);
        } else {
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        }
    }

    std::optional<vyn::test::TempDir> dir_;
    std::optional<std::string> saved_bus_;
    runtime::MapEnv env_;
    runtime::ScopedEnv scoped_env_{env_};
    CommandHarness harness{production_wiring()};
};

TEST_F(SessionCommands, WriteReadAndClearTheStoredDocument) {
    EXPECT_EQ(value_of(harness.call("secure_session_available")), Ordered(true));
    EXPECT_EQ(value_of(harness.call("session_store_read")), Ordered(nullptr));
    const std::string document = R"({"token":"t-1","name":"Zoë"})";
    EXPECT_EQ(value_of(harness.call("session_store_write", Json{{"json", document}})), Ordered(nullptr));
    EXPECT_EQ(value_of(harness.call("session_store_read")), Ordered(document));

    *lock_configured_account(*harness.state).value() = account::AccountConfig{};
    EXPECT_EQ(value_of(harness.call("session_store_clear")), Ordered(nullptr));
    EXPECT_EQ(value_of(harness.call("session_store_read")), Ordered(nullptr));
    EXPECT_FALSE(lock_configured_account(*harness.state).value()->has_value());
}

TEST(HttpCommand, RefusesWhatIsNotAPlatformApiUrlBeforeSending) {
    CommandHarness harness(production_wiring());
    const Json request{{"method", "GET"}, {"url", "http://127.0.0.1:9/x/%2e%2e/y"}, {"headers", Json::array()}};
    EXPECT_EQ(error_of(harness.call("softphone_http", Json{{"request", request}})), "not a platform API url");
    Json bad_method = request;
    bad_method["url"] = "http://127.0.0.1:9/api/y";
    bad_method["method"] = "GE T";
    EXPECT_EQ(error_of(harness.call("softphone_http", Json{{"request", bad_method}})), "invalid HTTP method");
}

TEST(AudioDeviceCommands, ListTheManagedAudioHostsDevices) {
    CommandHarness harness(production_wiring());
    auto host = std::make_shared<vyn::platform::FakeAudioHost>();
    vyn::platform::FakeDevice mic;
    mic.key = "m1";
    mic.name = "Mic A";
    mic.is_default = true;
    host->add_device(mic);
    vyn::platform::FakeDevice speaker;
    speaker.key = "s1";
    speaker.name = "Speaker";
    speaker.direction = vyn::platform::AudioDirection::output;
    host->add_device(speaker);
    harness.app->audio_host = host;

    EXPECT_EQ(value_of(harness.call("softphone_list_devices")),
              Ordered::parse(R"({"inputs":["Mic A"],"outputs":["Speaker"]})"));
    auto endpoints = Json::parse(value_of(harness.call("softphone_audio_endpoints")).get<std::string>());
    ASSERT_EQ(endpoints["inputs"].size(), 1u);
    EXPECT_EQ(endpoints["inputs"][0]["name"], "Mic A");
    EXPECT_EQ(endpoints["outputs"][0]["name"], "Speaker");
    for (const auto& args : {Json{{"prompt", true}}, Json{{"prompt", false}}, Json{{"prompt", nullptr}}, Json::object()}) {
        EXPECT_EQ(value_of(harness.call("softphone_microphone_access", args)), Ordered("granted")) << args.dump();
    }
}

}  // namespace
}  // namespace vyn::desktop::commands::test
