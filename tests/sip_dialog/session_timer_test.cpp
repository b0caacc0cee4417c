#include "core/sip/ua/session_timer.hpp"

#include <gtest/gtest.h>

#include "core/sip/ua/failure_phrases.hpp"

namespace vyn::sip {
namespace {

using namespace std::chrono_literals;

TEST(SessionExpires, ParsesValues) {
    const std::vector<std::pair<const char*, SessionExpires>> cases = {
        {"1800;refresher=uas", {1800, Refresher::uas}},
        {"1800", {1800, Refresher::uac}},
        {"abc;refresher=uas", {180, Refresher::uas}},
        {"+90", {90, Refresher::uac}},
        {"-90", {180, Refresher::uac}},
        {";refresher=UAC;120", {120, Refresher::uac}},
        {"120;refresher=uas;refresher=uac", {120, Refresher::uac}},
        {"60; 90", {60, Refresher::uac}},
        {"99999999999999999999", {180, Refresher::uac}},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(parse_session_expires(value), expected) << value;
}

TEST(SessionExpires, TimerFromResponse) {
    EXPECT_EQ(parse_session_timer(std::nullopt, "120"), std::nullopt);
    EXPECT_EQ(parse_session_timer("1800;refresher=uac", std::nullopt),
              (SessionTimer{1800, 90, Refresher::uac, true}));
    EXPECT_EQ(parse_session_timer("1800;refresher=uas", ""),
              (SessionTimer{1800, 90, Refresher::uas, false}));
    EXPECT_EQ(parse_session_timer("300", "+"), (SessionTimer{300, 90, Refresher::uac, true}));
    EXPECT_EQ(parse_session_timer("300", " 200 "), (SessionTimer{300, 200, Refresher::uac, true}));
}

TEST(SessionExpires, OptionTag) {
    EXPECT_TRUE(header_lists_timer("100rel, Timer"));
    EXPECT_FALSE(header_lists_timer("timers"));
    EXPECT_FALSE(header_lists_timer(std::nullopt));
}

TEST(SessionExpires, UasNegotiation) {
    struct Case {
        const char* name;
        std::optional<std::string_view> se;
        std::optional<std::string_view> min_se;
        bool require;
        bool supported;
        std::uint64_t local;
        UasTimerOutcome expected;
    };
    const std::vector<Case> cases = {
        {"no header", std::nullopt, std::nullopt, false, true, 90, UasTimerNone{}},
        {"too small with support", "60", std::nullopt, false, true, 90, UasTimerTooSmall{90}},
        {"too small with require", "60", std::nullopt, true, false, 90, UasTimerTooSmall{90}},
        {"peer min-se below ours", "100", "60", false, true, 120, UasTimerTooSmall{120}},
        {"peer min-se raises", "100", "150", false, true, 90, UasTimerTooSmall{150}},
        {"accepted, requested refresher", "1800;refresher=uac", std::nullopt, false, true, 90,
         UasTimerAccepted{{1800, 90, Refresher::uac, false}, true, "1800;refresher=uac"}},
        {"accepted, we refresh", "1800;refresher=uas", "bad", false, true, 90,
         UasTimerAccepted{{1800, 90, Refresher::uas, true}, true, "1800;refresher=uas"}},
        {"no support: any interval, uas", "60", std::nullopt, false, false, 90,
         UasTimerAccepted{{60, 90, Refresher::uas, true}, false, "60;refresher=uas"}},
    };
    for (const auto& c : cases) {
        const auto got =
            negotiate_uas_session_timer(c.se, c.min_se, c.require, c.supported, c.local);
        ASSERT_EQ(got.index(), c.expected.index()) << c.name;
        if (auto* small = std::get_if<UasTimerTooSmall>(&got)) {
            EXPECT_EQ(small->min_se, std::get<UasTimerTooSmall>(c.expected).min_se) << c.name;
        }
        if (auto* ok = std::get_if<UasTimerAccepted>(&got)) {
            const auto& want = std::get<UasTimerAccepted>(c.expected);
            EXPECT_EQ(ok->timer, want.timer) << c.name;
            EXPECT_EQ(ok->require_owed, want.require_owed) << c.name;
            EXPECT_EQ(ok->value, want.value) << c.name;
        }
    }
}

TEST(SessionExpires, ApplyingSetsTheRefreshPoint) {
    const Instant now = Instant{} + 1000s;
    Dialog dialog;
    apply_session_timer(dialog, {1800, 90, Refresher::uac, true}, false, now);
    EXPECT_EQ(dialog.refresh_deadline, now + 900s);
    EXPECT_TRUE(dialog.refresher_uac);
    apply_session_timer(dialog, {2, 300, Refresher::uac, true}, false, now);
    EXPECT_EQ(dialog.refresh_deadline, now + 1s);
    EXPECT_EQ(dialog.min_se, 300u);
    apply_session_timer(dialog, {1800, 90, Refresher::uas, false}, true, now);
    EXPECT_FALSE(dialog.refresh_deadline);
    EXPECT_EQ(dialog.min_se, 300u) << "Min-SE is only ever raised";
    EXPECT_TRUE(dialog.require_timer_owed);
    clear_session_timer(dialog);
    EXPECT_FALSE(dialog.session_interval);
    EXPECT_TRUE(dialog.refresher_uac);
}

TEST(FailurePhrases, Table) {
    const std::vector<std::tuple<std::uint16_t, const char*, const char*>> cases = {
        {404, "Not Found", "Decline"},
        {480, "Temporarily Unavailable", "Temporarily Unavailable"},
        {482, "Request Failure", "Decline"},
        {486, "Busy Here", "Busy Here"},
        {487, "Request Terminated", "Request Terminated"},
        {488, "Not Acceptable Here", "Decline"},
        {503, "Server Error", "Decline"},
        {600, "Server Error", "Decline"},
        {603, "Decline", "Decline"},
    };
    for (const auto& [status, failure, decline] : cases) {
        EXPECT_EQ(failure_reason_phrase(status), failure) << status;
        EXPECT_EQ(decline_reason_phrase(status), decline) << status;
    }
}

}  // namespace
}  // namespace vyn::sip
