/*
 * Checks the voicemail box held in an optional: load_voicemail fills it from a JSON array,
 * voicemail_to_json writes it back, and find_voicemail_playback looks up a message's url in it.
 * Each test starts with an empty optional, and the first load creates the box even when its text
 * is refused. A successful load replaces the message list and recounts unread, while a failed one
 * leaves the earlier messages in place.
 */
#include "core/account/voicemail.hpp"

#include <gtest/gtest.h>

namespace vyn::account {
namespace {

// The reply without a box has empty id and extension, which tells it apart from a loaded but empty
// box with "default" and "unknown".
constexpr std::string_view no_box_reply = R"({"id":"","extension":"","unread":0,"messages":[]})";

// Builds one message object with fixed caller, duration and time. The extra text is pasted in
// before the closing brace, so it must begin with a comma, as in `,"displayName":null`; nothing is
// escaped, so arguments must already be valid inside JSON strings.
std::string message(std::string_view id, std::string_view state, std::string_view extra = "") {
    return R"({"id":")" + std::string(id) + R"(","caller":"+4930","durationSecs":12,"leftAt":1700000000,"state":")" +
           std::string(state) + R"(","boxId":"b1")" + std::string(extra) + "}";
}

TEST(Voicemail, BeforeAnyLoad) {
    std::optional<VoicemailBox> box;
    EXPECT_EQ(voicemail_to_json(box).value(), no_box_reply);
    EXPECT_EQ(find_voicemail_playback(box, "m1").error(), "no voicemail box");
}

TEST(Voicemail, LoadingAnEmptyListMakesTheDefaultBox) {
    std::optional<VoicemailBox> box;
    ASSERT_TRUE(load_voicemail(box, " [] ").has_value());
    EXPECT_EQ(voicemail_to_json(box).value(), R"({"id":"default","extension":"unknown","unread":0,"messages":[]})");
}

TEST(Voicemail, FailedLoadStillMakesTheBoxAndKeepsMessages) {
    std::optional<VoicemailBox> box;
    // The box is made although the text never parses, so after a failed first load callers see the
    // default box and no longer "no voicemail box".
    auto failed = load_voicemail(box, "not json");
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().starts_with("json: ")) << failed.error();
    EXPECT_NE(failed.error().find(" at line 1 column "), std::string::npos) << failed.error();
    ASSERT_TRUE(box.has_value());
    EXPECT_EQ(box->id, "default");
    EXPECT_TRUE(box->messages.empty());

    ASSERT_TRUE(load_voicemail(box, "[" + message("m1", "new") + "]").has_value());
    // A message without boxId fails the whole load; the previous list stays.
    auto no_box_id = load_voicemail(box, R"([{"id":"m2","caller":"c","durationSecs":1,"leftAt":1,"state":"new"}])");
    ASSERT_FALSE(no_box_id.has_value());
    EXPECT_EQ(no_box_id.error(), "json: missing field `boxId` at line 1 column 67");
    ASSERT_EQ(box->messages.size(), 1u);
    EXPECT_EQ(box->messages[0].id, "m1");
    // Still 1 from the load of m1: the refused list changed neither the messages nor the count.
    EXPECT_EQ(box->unread, 1u);
}

TEST(Voicemail, UnreadCountsNewMessagesOfTheLatestLoad) {
    std::optional<VoicemailBox> box;
    // Only the state "new" counts: a and c give 2, the heard b adds nothing. The next load holds
    // just one deleted message, so the count drops to 0 instead of adding up.
    ASSERT_TRUE(load_voicemail(box, "[" + message("a", "new") + "," + message("b", "heard") + "," +
                                        message("c", "new") + "]")
                    .has_value());
    EXPECT_EQ(box->unread, 2u);
    ASSERT_TRUE(load_voicemail(box, "[" + message("d", "deleted") + "]").has_value());
    EXPECT_EQ(box->unread, 0u);
    ASSERT_EQ(box->messages.size(), 1u);
    EXPECT_EQ(box->messages[0].state, VoicemailState::deleted);
}

TEST(Voicemail, WritesCompactWithNulls) {
    std::optional<VoicemailBox> box;
    ASSERT_TRUE(load_voicemail(box, "[" + message("a", "new", R"(,"displayName":null)") + "," +
                                        message("b", "deleted", R"(,"playbackUrl":"https://v/b","displayName":"Bo")") +
                                        "]")
                    .has_value());
    // Absent and null optional members come out alike, as null: message a gave displayName as null
    // and left playbackUrl out. Members follow a fixed order, so playbackUrl lands before boxId
    // although the input had it after.
    EXPECT_EQ(voicemail_to_json(box).value(),
              R"({"id":"default","extension":"unknown","unread":1,"messages":[)"
              R"({"id":"a","caller":"+4930","displayName":null,"durationSecs":12,"leftAt":1700000000,"state":"new","playbackUrl":null,"boxId":"b1"},)"
              R"({"id":"b","caller":"+4930","displayName":"Bo","durationSecs":12,"leftAt":1700000000,"state":"deleted","playbackUrl":"https://v/b","boxId":"b1"}]})");
}

TEST(Voicemail, PlaybackLookup) {
    std::optional<VoicemailBox> box;
    ASSERT_TRUE(load_voicemail(box, "[" + message("a", "new") + "," +
                                        message("B", "deleted", R"(,"playbackUrl":"https://v/first")") + "," +
                                        message("B", "new", R"(,"playbackUrl":"https://v/second")") + "]")
                    .has_value());
    // A message that exists without a url gets a different error from an unknown id.
    EXPECT_EQ(find_voicemail_playback(box, "a").error(), "message has no playback url");
    EXPECT_EQ(find_voicemail_playback(box, "zz").error(), "message not found: zz");
    EXPECT_EQ(find_voicemail_playback(box, "b").error(), "message not found: b");
    // Ids are compared with case, and the first of two equal ids wins. That first one is deleted,
    // so the state does not block playback.
    EXPECT_EQ(find_voicemail_playback(box, "B").value(), "https://v/first");
}

TEST(Voicemail, MessageForms) {
    std::optional<VoicemailBox> box;
    struct Case {
        std::string text;
        std::string outcome;
    };
    // A message may also be an array of its eight members in written order, and a state may be an
    // object such as {"heard":null}. The cases share one box, since only the outcome text of each
    // load is compared.
    for (const auto& c : {
             Case{R"([["m","c",null,1,-5,{"heard":null},null,"b"]])", "ok"},
             Case{R"([["m","c",null,1,-5,"heard",null]])",
                  "json: invalid length 7, expected struct VoicemailMessage with 8 elements at line 1 column 33"},
             Case{R"(["m"])", "json: invalid type: string, expected struct VoicemailMessage at line 1 column 4"},
             Case{R"({})", "json: invalid type: map, expected a sequence at line 1 column 0"},
             Case{"[" + message("m", "New") + "]",
                  "json: unknown variant, expected one of `new`, `heard`, `deleted` at line 1 column 79"},
             Case{"[" + message("m", "new", R"(,"id":"again")") + "]", "json: duplicate field `id` at line 1 column 97"},
             Case{"[" + message("m", "new") + "] []", "json: trailing characters at line 1 column 96"},
         }) {
        auto loaded = load_voicemail(box, c.text);
        EXPECT_EQ(loaded ? std::string("ok") : loaded.error(), c.outcome) << c.text;
    }
}

}  // namespace
}  // namespace vyn::account
