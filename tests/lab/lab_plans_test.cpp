/*
 * Checks how JSON plan text becomes the three lab configs and what an unusable plan reports, down
 * to line and column. Tables of PlanCase go through check_errors, which calls the reader it is
 * given and compares the whole message. Further tests pin the defaults of members left out, for
 * plans written as an object or as an array in member order. The last test covers read_utf8_file,
 * which takes a path, while the plan readers take text.
 */
#include "desktop/lab/journeys/lab_plans.hpp"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"

namespace vyn::desktop::lab {
namespace {

struct PlanCase {
    const char* what;
    std::string text;
    std::string error;  // empty: the plan reads
};

// A failed ASSERT returns from this helper only: the rest of that table goes unchecked, and the
// calling test moves on to its next table.
template <class Plan>
void check_errors(const std::vector<PlanCase>& cases, std::expected<Plan, std::string> (*read)(std::string_view)) {
    for (const auto& c : cases) {
        auto plan = read(c.text);
        if (c.error.empty()) {
            EXPECT_TRUE(plan) << c.what << ": " << (plan ? "" : plan.error());
        } else {
            // The reader must have failed before error() is called, since error() on an expected
            // that holds a value is undefined behaviour.
            ASSERT_FALSE(plan) << c.what;
            EXPECT_EQ(plan.error(), c.error) << c.what;
        }
    }
}

TEST(LabPlans, ReadingRulesAndTheirTexts) {
    const std::string bom = "\xEF\xBB\xBF";
    // Columns count from 1 and point at the last character read. With talkMs null the value fills
    // columns 49 to 52, so 52 is reported; a repeated talkMs is reported at 58, the closing quote
    // of the second name. A missing member is noticed at the closing brace, column 21 for a plan
    // with just provisionPath. An array of eight elements fails at the eighth, column 22, because
    // the struct takes seven.
    check_errors<LabJourneyConfig>(
        {
            {"empty object", "{}", "missing field `provisionPath` at line 1 column 2"},
            {"no receipt path", R"({"provisionPath":"p"})", "missing field `receiptPath` at line 1 column 21"},
            {"talkMs null", R"({"provisionPath":"p","receiptPath":"r","talkMs":null})",
             "invalid type: null, expected u64 at line 1 column 52"},
            {"talkMs -1", R"({"provisionPath":"p","receiptPath":"r","talkMs":-1})",
             "invalid value: integer `-1`, expected u64 at line 1 column 50"},
            {"talkMs 1.5", R"({"provisionPath":"p","receiptPath":"r","talkMs":1.5})",
             "invalid type: floating point `1.5`, expected u64 at line 1 column 51"},
            {"talkMs twice", R"({"provisionPath":"p","receiptPath":"r","talkMs":1,"talkMs":2})",
             "duplicate field `talkMs` at line 1 column 58"},
            {"path of the wrong type", R"({"provisionPath":7,"receiptPath":"r"})",
             "invalid type: integer `7`, expected path string at line 1 column 18"},
            {"receipt path null", R"({"provisionPath":"p","receiptPath":null})",
             "invalid type: null, expected path string at line 1 column 39"},
            {"target of the wrong type stays a string", R"({"provisionPath":"p","receiptPath":"r","transferTarget":5})",
             "invalid type: integer `5`, expected a string at line 1 column 57"},
            {"trailing characters", R"({"provisionPath":"p","receiptPath":"r"} x)", "trailing characters at line 1 column 41"},
            {"a number", "5", "invalid type: integer `5`, expected struct LabJourneyConfig at line 1 column 1"},
            {"a string", R"("plan")", "invalid type: string, expected struct LabJourneyConfig at line 1 column 6"},
            {"not JSON", "{", "EOF while parsing an object at line 1 column 1"},
            {"too many elements", R"(["p","r",1,2,3,"t",4,5])",
             "trailing characters at line 1 column 22"},
            {"one element", R"(["p"])", "invalid length 1, expected struct LabJourneyConfig with 7 elements at line 1 column 5"},
            {"unknown member with a nested value", R"({"x":{"y":[1,{"z":null}]},"provisionPath":"p","receiptPath":"r"})", ""},
            {"byte-order marks", bom + bom + R"({"provisionPath":"p","receiptPath":"r"})", ""},
            {"blanks around", " \n{\"provisionPath\":\"p\",\"receiptPath\":\"r\"}\n ", ""},
            {"member names match exactly", R"({"provisionpath":"p","provisionPath":"p","receiptPath":"r"})", ""},
        },
        read_journey_plan);
    // target has no default, so an array of two elements is too short here, while two are enough
    // for an inbound plan.
    check_errors<LabOutboundConfig>(
        {
            {"no target", R"({"provisionPath":"p","receiptPath":"r"})", "missing field `target` at line 1 column 39"},
            {"a boolean", "true", "invalid type: boolean `true`, expected struct LabOutboundConfig at line 1 column 4"},
            {"two elements", R"(["p","r"])",
             "invalid length 2, expected struct LabOutboundConfig with 5 elements at line 1 column 9"},
        },
        read_outbound_plan);
    check_errors<LabInboundConfig>(
        {
            {"no receipt path", R"({"provisionPath":"p","ringMs":1})", "missing field `receiptPath` at line 1 column 32"},
            {"null", "null", "invalid type: null, expected struct LabInboundConfig at line 1 column 4"},
        },
        read_inbound_plan);
}

TEST(LabPlans, DefaultsOfEachPlan) {
    EXPECT_EQ(*read_journey_plan(R"({"provisionPath":"/p.json","receiptPath":"/r.json"})"),
              (LabJourneyConfig{"/p.json", "/r.json", 2500, 8000, 25, "102", 90000}));
    EXPECT_EQ(*read_inbound_plan(R"(["/p.json","/r.json"])"), (LabInboundConfig{"/p.json", "/r.json", 3000, 8000, 90000}));
    EXPECT_EQ(*read_outbound_plan(R"({"provisionPath":"/p","receiptPath":"/r","target":"sip:b@h"})"),
              (LabOutboundConfig{"/p", "/r", "sip:b@h", 8000, 90000}));
    EXPECT_EQ(*read_journey_plan(R"(["p","r",1,2,3,"t",4])"), (LabJourneyConfig{"p", "r", 1, 2, 3, "t", 4}));
    // Array elements fill members from the front and the rest keep their defaults: the 0 is taken
    // as the fourth member as it stands, and the fifth stays 90000.
    EXPECT_EQ(*read_outbound_plan("\xEF\xBB\xBF" R"(["p","r","100",0])"), (LabOutboundConfig{"p", "r", "100", 0, 90000}));
}

TEST(LabPlans, FilesAreReadAsUtf8) {
    auto dir = *test::TempDir::make("lab-plans");
    const auto plan = *dir.write_file("plan.json", "\xEF\xBB\xBF{}");
    // The byte-order mark stays in the returned text; the plan readers are the ones that skip it,
    // even when it comes twice.
    EXPECT_EQ(*read_utf8_file(plan.string()), "\xEF\xBB\xBF{}");
    (void)dir.write_file("latin1.json", "caf\xE9");
    // 0xE9 opens a three-byte UTF-8 sequence, and the file ends before the two bytes that must
    // follow.
    EXPECT_EQ(read_utf8_file((dir.path() / "latin1.json").string()).error(), "stream did not contain valid UTF-8");
    EXPECT_EQ(read_utf8_file((dir.path() / "missing.json").string()).error(), "No such file or directory (os error 2)");
    EXPECT_EQ(read_utf8_file("").error(), "No such file or directory (os error 2)");
    EXPECT_EQ(read_utf8_file(dir.path().string()).error(), "Is a directory (os error 21)");
}

}  // namespace
}  // namespace vyn::desktop::lab
