/*
 * Pins down how read_turn_config reads JSON text, given as an object or as an array, and the exact
 * wording of its refusals. One test compares a parsed value; the other runs a table of texts
 * through turn_outcome, which folds success and error into one string so that both kinds of case
 * share a column. The positions in the messages are part of the expectation, so editing an input
 * text can shift them.
 */
#include "core/account/turn_config.hpp"

#include <gtest/gtest.h>

namespace vyn::account {
namespace {

std::string turn_outcome(std::string_view text) {
    auto read = read_turn_config(text);
    return read ? std::string("accepted") : read.error();
}

TEST(TurnConfigJson, RequiredMembersOnly) {
    auto read = read_turn_config(R"({"host":"turn.example","port":3478,"force_relay":false})");
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, (TurnConfig{"turn.example", 3478, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false}));
    // An explicit null for an optional member equals leaving it out, and member order is free:
    // realm and host change nothing in the result.
    EXPECT_EQ(read_turn_config(R"({"realm":null,"host":"turn.example","port":3478,"force_relay":false})"), read);
}

TEST(TurnConfigJson, Refusals) {
    struct Case {
        std::string_view text;
        std::string_view outcome;
    };
    // The column is where reading stopped: the last digit of 65536 is character 24, and the
    // closing quote of the second `port` key is character 46.
    for (const auto& c : {
             Case{R"({"host":"h","force_relay":true})", "missing field `port` at line 1 column 31"},
             Case{R"({"port":1})", "missing field `host` at line 1 column 10"},
             Case{R"({"host":"h","port":65536,"force_relay":true})",
                  "invalid value: integer `65536`, expected u16 at line 1 column 24"},
             Case{R"({"host":"h","port":-1,"force_relay":true})",
                  "invalid value: integer `-1`, expected u16 at line 1 column 21"},
             Case{R"({"host":"h","port":3478.5,"force_relay":true})",
                  "invalid type: floating point `3478.5`, expected u16 at line 1 column 25"},
             Case{R"({"host":"h","port":0,"force_relay":true,"extra":[1]})", "accepted"},
             Case{R"({"host":"h","port":1,"force_relay":"yes"})",
                  "invalid type: string, expected a boolean at line 1 column 40"},
             Case{R"({"host":"h","port":1,"force_relay":true,"port":2})", "duplicate field `port` at line 1 column 46"},
             Case{R"(["h",1,null,null,"u","p",true])", "accepted"},
             Case{R"(["h",1,null,null,"u","p"])",
                  "invalid length 6, expected struct TurnConfig with 7 elements at line 1 column 25"},
             Case{R"("h")", "invalid type: string, expected struct TurnConfig at line 1 column 3"},
         }) {
        EXPECT_EQ(turn_outcome(c.text), c.outcome) << c.text;
    }
}

}  // namespace
}  // namespace vyn::account
