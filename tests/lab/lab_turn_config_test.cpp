/*
 * Checks how lab_turn_config builds a TurnConfig from an environment. Host, user, password and
 * realm come from their TURN_ variables when these hold valid UTF-8, and otherwise from lab
 * fallbacks. The port is parsed more strictly and falls back to 3478 for text it does not accept.
 */
#include "desktop/lab/lab_turn_config.hpp"

#include "desktop/lab/lab_settings.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vyn::desktop {
namespace {

// Takes the expected password from the setting itself, so the table follows when the setting
// changes. The setting has to exist, because the result is dereferenced unchecked.
std::string setting_password() { return std::string(*lab_setting(lab_turn_password_setting)); }

// Sets force_relay on each expected value, so all rows also demand a forced relay.
account::TurnConfig lab_config(std::string host, std::uint16_t port, std::string user, std::string password,
                               std::string realm) {
    account::TurnConfig config;
    config.host = std::move(host);
    config.port = port;
    config.username = std::move(user);
    config.password = std::move(password);
    config.realm = std::move(realm);
    config.force_relay = true;
    return config;
}

struct EnvCase {
    const char* name;
    runtime::MapEnv env;
    account::TurnConfig expected;
};

TEST(LabTurnConfig, EnvironmentWinsElseLabFallbacks) {
    const std::string bad = "\xC3\x28";  // a lead byte followed by no continuation
    // An empty variable counts as set: host, user, password and realm become empty, while an empty
    // port text is no number and gives 3478. Invalid UTF-8 counts as not set.
    const std::vector<EnvCase> cases = {
        {"nothing set", {}, lab_config("127.0.0.1", 3478, "vyn", setting_password(), "tovra-vyn")},
        {"all set",
         {{"TURN_HOST", "10.0.0.7"},
          {"TURN_PORT", "5349"},
          {"TURN_USER", "alice"},
          {"TURN_PASSWORD", "from-env"},
          {"TURN_REALM", "example"}},
         lab_config("10.0.0.7", 5349, "alice", "from-env", "example")},
        {"only the password set",
         {{"TURN_PASSWORD", "from-env"}},
         lab_config("127.0.0.1", 3478, "vyn", "from-env", "tovra-vyn")},
        {"set but empty",
         {{"TURN_HOST", ""}, {"TURN_PORT", ""}, {"TURN_USER", ""}, {"TURN_PASSWORD", ""}, {"TURN_REALM", ""}},
         lab_config("", 3478, "", "", "")},
        {"not valid UTF-8",
         {{"TURN_HOST", bad}, {"TURN_PORT", bad}, {"TURN_USER", bad}, {"TURN_PASSWORD", bad}, {"TURN_REALM", bad}},
         lab_config("127.0.0.1", 3478, "vyn", setting_password(), "tovra-vyn")},
        {"non-ASCII text",
         {{"TURN_USER", "J\xC3\xBCrgen"}, {"TURN_PASSWORD", "p\xE2\x82\xAC"}},
         lab_config("127.0.0.1", 3478, "J\xC3\xBCrgen", "p\xE2\x82\xAC", "tovra-vyn")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto config = lab_turn_config(c.env);
        EXPECT_EQ(config, c.expected);
        EXPECT_FALSE(config.nonce.has_value());
    }
}

TEST(LabTurnConfig, PortParsing) {
    struct PortCase {
        const char* text;
        std::uint16_t port;
    };
    // Accepted text is at most one plus sign and then digits, with a value that fits 16 bits. So
    // "007" gives 7 and "65535" passes, but "65536" falls back to 3478 instead of wrapping to 0.
    // "0" is kept as port 0, while "-0" is refused for its sign.
    const PortCase cases[] = {
        {"+5349", 5349}, {"65535", 65535}, {"0", 0},         {"007", 7},        {"65536", 3478},
        {"70000", 3478}, {"-1", 3478},     {"-0", 3478},     {"letters", 3478}, {"", 3478},
        {"+", 3478},     {"++5349", 3478}, {" 5349", 3478},  {"5349 ", 3478},   {"53a9", 3478},
        {"3478.5", 3478}, {"99999999999999999999", 3478},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(lab_turn_config(runtime::MapEnv{{"TURN_PORT", c.text}}).port, c.port);
    }
}

}  // namespace
}  // namespace vyn::desktop
