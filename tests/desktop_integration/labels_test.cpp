#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "desktop/integration/desktop_notification.hpp"
#include "desktop/integration/meeting_origins.hpp"
#include "desktop/integration/tray_labels.hpp"

namespace vyn::desktop::integration {
namespace {

TEST(TrayLabels, DefaultsAndProductName) {
    const TrayLabels d = tray_labels_for("");
    EXPECT_EQ(tray_labels_json(d),
              R"({"status":"","tooltip":"","show":"Show ","mini":"Collapse to the call strip","answer":"Answer",)"
              R"("end":"End call","mute":"Mute","quit":"Quit ","tone":"idle","ringing":false,"inCall":false})");
    TrayLabels named = tray_labels_for("VYN Softphone");
    EXPECT_EQ(named.status, "VYN Softphone");
    EXPECT_EQ(named.tooltip, "VYN Softphone");
    EXPECT_EQ(named.show, "Show VYN Softphone");
    EXPECT_EQ(named.quit, "Quit VYN Softphone");
    named.status = named.tooltip = d.status;
    named.show = d.show;
    named.quit = d.quit;
    EXPECT_EQ(named, d);
}

TEST(TrayLabels, ReadsObjectsAndArrays) {
    TrayLabels ringing = tray_labels_for("");
    ringing.ringing = true;
    TrayLabels three = tray_labels_for("");
    three.status = "a";
    three.tooltip = "b";
    three.show = "c";
    struct Row {
        const char* text;
        std::optional<TrayLabels> expected;
    };
    const Row rows[] = {
        {"{}", tray_labels_for("")},
        {R"({"ringing": true, "extra": 1})", ringing},
        {R"(["a", "b", "c"])", three},
        {R"({"status": null})", std::nullopt},
        {R"({"inCall": "true"})", std::nullopt},
        {R"({"tone": "ok", "tone": "bad"})", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(parse_tray_labels(row.text), row.expected);
    }
}

TEST(TrayLabels, CommandArgumentMustBeARecord) {
    TrayLabels ringing = tray_labels_for("");
    ringing.ringing = true;
    EXPECT_EQ(tray_labels_from_value(nlohmann::json{{"ringing", true}, {"other", 1}}), ringing);
    EXPECT_EQ(tray_labels_from_value(nlohmann::json::object()), tray_labels_for(""));
    for (const auto& refused : {nlohmann::json(nullptr), nlohmann::json(true), nlohmann::json(3), nlohmann::json("x"),
                                nlohmann::json{{"status", nullptr}}, nlohmann::json{{"inCall", "true"}}}) {
        EXPECT_EQ(tray_labels_from_value(refused), std::nullopt) << refused.dump();
    }
}

TEST(DesktopNotification, IncomingCallText) {
    struct Row {
        std::optional<std::string> display;
        const char* json;
    };
    const Row rows[] = {
        {std::nullopt,
         R"({"title":"Incoming call","body":"1001 is calling","callId":"c1","kind":"incoming_call","focusWindow":false})"},
        {"  \t",
         R"({"title":"Incoming call","body":"1001 is calling","callId":"c1","kind":"incoming_call","focusWindow":false})"},
        {"Bob \"B\"",
         R"({"title":"Incoming call","body":"Bob \"B\" is calling","callId":"c1","kind":"incoming_call","focusWindow":false})"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(desktop_notification_json(incoming_call_notification_text("c1", "1001", row.display)), row.json);
    }
    DesktopNotification network{"Network changed", "b", std::nullopt, NotificationKind::network_change, false};
    EXPECT_EQ(desktop_notification_json(network),
              R"({"title":"Network changed","body":"b","callId":null,"kind":"network_change","focusWindow":false})");
}

TEST(MeetingOrigins, NormalisesDropsAndKeepsOrder) {
    EXPECT_EQ(normalized_meeting_origins({"HTTPS://Meet.Example.COM:443/", "https://meet.example.com",
                                          "http://meet.example.com", "meet.example.com",
                                          "https://meet.example.com/room"}),
              std::vector<std::string>{"https://meet.example.com"});
    EXPECT_EQ(normalized_meeting_origins({"  https://a.example:8443 ", "https://u@b.example", "https://c.example/?",
                                          "https://d.example/#", "https://xn--bcher-kva.example"}),
              (std::vector<std::string>{"https://a.example:8443", "https://xn--bcher-kva.example"}));
    EXPECT_EQ(normalized_meeting_origins({"https://bücher.example/"}),
              std::vector<std::string>{"https://xn--bcher-kva.example"});
}

TEST(MeetingOrigins, RoomUrlsAreCheckedByOrigin) {
    const std::vector<std::string> allowed{"https://meet.example.com", "https://a.example:8443"};
    struct Row {
        const char* url;
        bool allowed;
    };
    const Row rows[] = {
        {"https://meet.example.com/room/42?pw=x#top", true},
        {"https://MEET.example.com:443/r", true},
        {"http://meet.example.com/r", false},
        {"https://a.example/r", false},
        {"https://a.example:8443/r", true},
        {"https://evil.example\\@meet.example.com/", false},
        {"not a url", false},
        {"https://user@meet.example.com/r", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.url);
        EXPECT_EQ(meeting_url_allowed(row.url, allowed), row.allowed);
    }
    EXPECT_FALSE(meeting_url_allowed("https://meet.example.com/", {}));
    EXPECT_EQ(meeting_origin_of("http://Host:8080/x"), std::optional<std::string>("http://host:8080"));
    EXPECT_EQ(meeting_origin_of("mailto:a@b"), std::nullopt);
}

TEST(MeetingOrigins, SetReplacesBothListsUnlessPoisoned) {
    MeetingState state;
    set_meeting_origins(state, {"https://one.example", "bad"});
    EXPECT_EQ(allowed_meeting_origins(state), std::vector<std::string>{"https://one.example"});
    EXPECT_EQ(**shared_meeting_origins().lock(), std::vector<std::string>{"https://one.example"});
    try {
        auto guard = state.origins.lock();
        throw std::runtime_error("inside");
    } catch (const std::runtime_error&) {
    }
    set_meeting_origins(state, {"https://two.example"});
    EXPECT_EQ(allowed_meeting_origins(state), std::vector<std::string>{});  // poisoned counts as empty
    EXPECT_EQ(**shared_meeting_origins().lock(), std::vector<std::string>{"https://two.example"});
    set_meeting_origins(state, {});
    EXPECT_EQ(**shared_meeting_origins().lock(), std::vector<std::string>{});
}

}  // namespace
}  // namespace vyn::desktop::integration
