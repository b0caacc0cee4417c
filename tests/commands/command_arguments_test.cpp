// Every command name with every way its states and arguments can be refused: the
// exact answer, and neither the body nor a lock has run.

#include <atomic>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json/reader.hpp"
#include "desktop/host_state/lock_order.hpp"
#include "desktop/host_state/notify_labels.hpp"
#include "desktop/commands/command_table.hpp"
#include "tests/commands/command_harness.hpp"

namespace vyn::desktop::commands::test {
namespace {

using Json = nlohmann::json;

// A kind stands for the C++ type that reader_text reads for it: `s` is a string, `os` an optional
// string, `ls` a vector of strings. A new kind needs a case in valid_value, wrong_value and
// reader_text, and in optional_kind if it may be left out.
enum class Kind { s, os, b, ob, u16, u32, u64, d, od, tray, labels, ls, enrollment, http };

struct Field {
    std::string_view key;
    Kind kind;
};

// `states` is a bit mask, so a command that needs both states carries both bits. The order of
// `fields` counts: the refusal of a bytes payload names the first one.
struct Expected {
    std::string_view name;
    unsigned states;
    std::vector<Field> fields;
};

// Written from the command list, independently of the dispatcher's records.
const std::vector<Expected> kExpected = {
    {"softphone_configure", kEngineState, {{"provisionJson", Kind::s}}},
    {"softphone_register", kNoState, {}},
    {"softphone_unregister", kNoState, {}},
    {"softphone_unregister_sync", kEngineState, {}},
    {"softphone_logout", kNoState, {}},
    {"softphone_registration_status", kNoState, {}},
    {"softphone_dial", kNoState, {{"target", Kind::s}, {"pendingId", Kind::os}}},
    {"softphone_answer", kNoState, {{"callId", Kind::s}}},
    {"softphone_hangup", kNoState, {{"callId", Kind::s}}},
    {"softphone_start_attended_transfer", kEngineState, {{"callId", Kind::s}, {"target", Kind::s}}},
    {"softphone_complete_attended_transfer", kEngineState, {{"callId", Kind::s}}},
    {"softphone_poll_inbound", kEngineState | kInboundState, {{"timeoutMs", Kind::u64}}},
    {"softphone_incoming_ids", kEngineState, {}},
    {"softphone_reject", kEngineState | kInboundState, {{"callId", Kind::s}, {"status", Kind::u16}, {"reason", Kind::os}}},
    {"softphone_note_inbound", kEngineState, {{"callId", Kind::s}, {"remote", Kind::s}}},
    {"softphone_call_control", kEngineState, {}},
    {"softphone_hold", kEngineState, {{"callId", Kind::s}}},
    {"softphone_resume", kEngineState, {{"callId", Kind::s}}},
    {"softphone_transfer", kEngineState, {{"callId", Kind::s}, {"target", Kind::s}}},
    {"softphone_mute", kEngineState, {{"callId", Kind::s}, {"muted", Kind::b}}},
    {"softphone_dtmf", kEngineState, {{"callId", Kind::s}, {"digit", Kind::s}}},
    {"softphone_network_change", kNoState, {{"from", Kind::s}, {"to", Kind::s}}},
    {"softphone_network_recovery", kEngineState, {}},
    {"softphone_push_payload", kNoState, {{"payloadJson", Kind::s}}},
    {"softphone_keepalive_report", kEngineState, {}},
    {"softphone_history", kEngineState, {}},
    {"softphone_record_history", kEngineState, {{"entryJson", Kind::s}}},
    {"softphone_voicemail", kEngineState, {}},
    {"softphone_load_voicemail", kEngineState, {{"messagesJson", Kind::s}}},
    {"softphone_voicemail_playback", kEngineState, {{"messageId", Kind::s}}},
    {"softphone_search_directory", kEngineState, {{"requestJson", Kind::s}}},
    {"softphone_may_show_encrypted", kEngineState, {}},
    {"softphone_media_security_label", kEngineState, {}},
    {"softphone_media_security_report", kEngineState, {}},
    {"softphone_srtp_report", kEngineState, {}},
    {"softphone_install_srtp", kEngineState, {{"callId", Kind::s}, {"materialJson", Kind::s}}},
    {"softphone_media_stats", kEngineState, {{"callId", Kind::s}}},
    {"softphone_qos_report", kEngineState, {{"callId", Kind::s}}},
    {"softphone_call_live_stats", kEngineState, {{"callId", Kind::s}}},
    {"softphone_call_audio_levels", kEngineState, {{"callId", Kind::s}}},
    {"softphone_ringback_evidence", kEngineState, {{"callId", Kind::s}}},
    {"softphone_set_audio_devices", kEngineState, {{"input", Kind::os}, {"output", Kind::os}}},
    {"softphone_set_audio_endpoints", kEngineState, {{"input", Kind::os}, {"output", Kind::os}}},
    {"softphone_set_mic_gain", kEngineState, {{"percent", Kind::u32}}},
    {"softphone_mic_gain", kEngineState, {}},
    {"softphone_set_verbose_logging", kEngineState, {{"enabled", Kind::b}}},
    {"softphone_verbose_logging", kEngineState, {}},
    {"softphone_verbose_log", kEngineState, {}},
    {"softphone_audio_status", kEngineState, {{"callId", Kind::s}}},
    {"softphone_audio_timing", kEngineState, {{"callId", Kind::s}}},
    {"softphone_ice_path", kEngineState, {}},
    {"softphone_ice_lab_gather", kEngineState, {{"localPort", Kind::u16}, {"forceRelay", Kind::b}}},
    {"softphone_list_devices", kEngineState, {}},
    {"softphone_audio_endpoints", kNoState, {}},
    {"softphone_microphone_access", kNoState, {{"prompt", Kind::ob}}},
    {"softphone_http", kNoState, {{"request", Kind::http}}},
    {"session_store_read", kNoState, {}},
    {"session_store_write", kNoState, {{"json", Kind::s}}},
    {"session_store_clear", kNoState, {}},
    {"secure_session_available", kNoState, {}},
    {"update_check", kNoState, {{"locale", Kind::os}, {"enrollment", Kind::enrollment}}},
    {"update_download", kNoState, {}},
    {"update_install", kNoState, {}},
    {"update_settings", kNoState, {}},
    {"update_set_channel", kNoState, {{"channel", Kind::s}}},
    {"update_take_receipt", kNoState, {}},
    {"set_call_busy", kNoState, {{"busy", Kind::b}}},
    {"desktop_info", kNoState, {}},
    {"window_control", kNoState, {{"action", Kind::s}}},
    {"set_window_surface", kNoState, {{"mode", Kind::s}, {"textScale", Kind::d}, {"onTop", Kind::b}}},
    {"set_always_on_top", kNoState, {{"enabled", Kind::b}}},
    {"get_text_scale", kNoState, {}},
    {"get_display_scale", kNoState, {}},
    {"get_desktop_prefs", kNoState, {}},
    {"set_desktop_pref", kNoState, {{"closeToTray", Kind::b}}},
    {"restore_main_window", kNoState, {}},
    {"open_incoming_toast", kNoState, {{"height", Kind::od}}},
    {"resize_incoming_toast", kNoState, {{"height", Kind::d}}},
    {"close_incoming_toast", kNoState, {}},
    {"set_tray_status", kNoState, {{"labels", Kind::tray}}},
    {"get_tray_menu_state", kNoState, {}},
    {"tray_menu_ready", kNoState, {{"height", Kind::d}}},
    {"tray_menu_action", kNoState, {{"id", Kind::s}}},
    {"tray_menu_close", kNoState, {}},
    {"softphone_tray_menu", kNoState, {{"registered", Kind::b}, {"activeCalls", Kind::u32}, {"unreadVm", Kind::u32}}},
    {"desktop_notify", kNoState, {{"kind", Kind::s}, {"title", Kind::s}, {"body", Kind::s}}},
    {"desktop_notify_incoming_call", kNoState, {{"callId", Kind::s}, {"title", Kind::s}, {"body", Kind::s}, {"answerLabel", Kind::s}, {"declineLabel", Kind::s}}},
    {"softphone_desktop_notify_incoming", kNoState, {{"callId", Kind::s}, {"remote", Kind::s}, {"displayName", Kind::os}}},
    {"set_notification_labels", kNoState, {{"labels", Kind::labels}}},
    {"take_dial_link", kNoState, {}},
    {"take_launch_link", kNoState, {}},
    {"take_meeting_link", kNoState, {}},
    {"set_meeting_origins", kNoState, {{"origins", Kind::ls}}},
    {"open_meeting_window", kNoState, {{"url", Kind::s}, {"title", Kind::os}}},
    {"close_meeting_window", kNoState, {}},
    {"open_system_settings", kNoState, {{"target", Kind::s}}},
    {"set_global_shortcut", kNoState, {{"action", Kind::s}, {"accelerator", Kind::s}}},
    {"clear_global_shortcut", kNoState, {{"action", Kind::s}}},
    {"get_global_shortcuts", kNoState, {}},
    {"get_launch_at_login", kNoState, {}},
    {"set_launch_at_login", kNoState, {{"enabled", Kind::b}}},
};

// Splits the kinds between two tests. For the kinds named here null and absence must be accepted,
// which OptionalArgumentsMayBeAbsentOrNull checks; for the others refusals() builds a "missing"
// and a "null" case. A kind put on the wrong side fails in one of them.
bool optional_kind(Kind kind) {
    return kind == Kind::os || kind == Kind::ob || kind == Kind::od || kind == Kind::enrollment;
}

// The value only has to read as the right type, because the counting body ignores its arguments.
// That is why "x" will do even for keys that carry JSON text, and why one number, 7, serves the
// three integer widths.
Json valid_value(Kind kind) {
    switch (kind) {
        case Kind::s: case Kind::os: return "x";
        case Kind::b: case Kind::ob: return true;
        case Kind::u16: case Kind::u32: case Kind::u64: return 7;
        case Kind::d: case Kind::od: return 1.5;
        case Kind::tray: case Kind::labels: return Json::object();
        case Kind::ls: return Json::array({"a"});
        case Kind::enrollment: return Json{{"base", "https://x.example"}, {"accessToken", "t"}};
        case Kind::http: return Json{{"method", "GET"}, {"url", "https://pbx.example/api/x"}, {"headers", Json::array()}};
    }
    return nullptr;
}

// A value of the wrong JSON type for the kind.
Json wrong_value(Kind kind) {
    // The numeric kinds get the string "7", so the test also proves that a number written as text
    // is not converted. The label kinds get a boolean and not an array, because notification
    // labels can be read from an array too.
    switch (kind) {
        case Kind::s: case Kind::os: case Kind::ls: return 7;
        case Kind::b: case Kind::ob: case Kind::u16: case Kind::u32: case Kind::u64: case Kind::d: case Kind::od:
            return "7";
        case Kind::tray: case Kind::labels: case Kind::enrollment: case Kind::http: return true;
    }
    return nullptr;
}

// The reader's own text for the value read as the kind's type.
std::string reader_text(Kind kind, const Json& value) {
    // The lambda is generic because from_value returns another result type for each argument type.
    // If the reader takes a value that should be wrong, the expected text becomes "<accepted>",
    // which does not match the refusal text, so the mistake shows up as a failed comparison.
    auto text = [&](auto result) { return result ? std::string("<accepted>") : result.error().message(); };
    // The expected text is asked of the reader instead of being written out here. The tests
    // therefore pin the dispatcher's prefix and the fact that the reader's message is passed on
    // unchanged, while the wording of that message may change freely.
    switch (kind) {
        case Kind::s: return text(vyn::json::from_value<std::string>(value));
        case Kind::os: return text(vyn::json::from_value<std::optional<std::string>>(value));
        case Kind::b: return text(vyn::json::from_value<bool>(value));
        case Kind::ob: return text(vyn::json::from_value<std::optional<bool>>(value));
        case Kind::u16: return text(vyn::json::from_value<std::uint16_t>(value));
        case Kind::u32: return text(vyn::json::from_value<std::uint32_t>(value));
        case Kind::u64: return text(vyn::json::from_value<std::uint64_t>(value));
        case Kind::d: return text(vyn::json::from_value<double>(value));
        case Kind::od: return text(vyn::json::from_value<std::optional<double>>(value));
        case Kind::tray: return text(vyn::json::from_value<integration::TrayLabels>(value));
        case Kind::labels: return text(vyn::json::from_value<NotifyLabels>(value));
        case Kind::ls: return text(vyn::json::from_value<std::vector<std::string>>(value));
        case Kind::enrollment: return text(vyn::json::from_value<std::optional<update::EnrollmentFeed>>(value));
        case Kind::http: return text(vyn::json::from_value<http::BridgeRequest>(value));
    }
    return {};
}

// Starts from an empty object, so a command without fields is sent {} and not null.
Json valid_payload(const Expected& command) {
    Json payload = Json::object();
    for (const auto& field : command.fields) payload[std::string(field.key)] = valid_value(field.kind);
    return payload;
}

// The wiring's bodies hold a reference to this struct, so it must outlive the harness. The tests
// declare it first for that reason: locals are destroyed in reverse order. The counter is atomic,
// so a body may count from whichever thread runs it.
struct Recorded {
    std::atomic<int> runs{0};
    std::vector<std::string> lock_reversals;
};

// Every name answers through a body that only counts its runs.
CommandWiring counting_wiring(Recorded& recorded) {
    CommandWiring wiring;
    // Binds the names of the dispatcher's own table, not those of kExpected. A name that is in
    // kExpected but not in the table stays unbound and fails when it is called.
    for (const auto& row : command_table()) {
        wiring.bind_any(row.name, [&recorded](const CommandEnv&, void*) -> Reply {
            ++recorded.runs;
            // A JSON null is a successful reply, so has_value() is true for a call that reached
            // its body.
            return nlohmann::ordered_json(nullptr);
        });
    }
    return wiring;
}

// Holds a Payload and not a Json, because one of the cases sends raw bytes.
struct Case {
    std::string what;
    Payload payload;
    std::string answer;
};

// Builds the refused calls of one command together with their exact answers. A required field
// gives three cases and an optional one gives one, plus one bytes case for the command.
// softphone_dial has the required `target` and the optional `pendingId`, so it gives 1 + 3 + 1 =
// 5. A command without fields gives an empty list.
std::vector<Case> refusals(const Expected& command) {
    const std::string name(command.name);
    std::vector<Case> cases;
    const Json valid = valid_payload(command);
    // The answer to a bytes payload names a key, so a command without fields has no such case.
    if (!command.fields.empty()) {
        const std::string first(command.fields.front().key);
        cases.push_back({"bytes payload", std::vector<std::uint8_t>{1, 2, 3},
                         "command " + name + " expected a value for key " + first + " but the IPC call used a bytes payload"});
    }
    // Each case changes one field of an otherwise valid payload, so the refusal can only come from
    // that field.
    for (const auto& field : command.fields) {
        const std::string key(field.key);
        const std::string prefix = "invalid args `" + key + "` for command `" + name + "`: ";
        Json wrong = valid;
        wrong[key] = wrong_value(field.kind);
        cases.push_back({key + " of the wrong type", wrong, prefix + reader_text(field.kind, wrong[key])});
        // Missing and null are answered differently. A missing key is refused by its absence
        // alone, with a text of its own, while a null is present and goes through the type's
        // reader, so it carries the prefix and the reader's message.
        if (!optional_kind(field.kind)) {
            Json missing = valid;
            missing.erase(key);
            cases.push_back({key + " missing", missing, "command " + name + " missing required key " + key});
            Json null_value = valid;
            null_value[key] = nullptr;
            cases.push_back({key + " null", null_value, prefix + reader_text(field.kind, nullptr)});
        }
    }
    return cases;
}

// The sets compare the names and the sizes catch duplicates, which a set drops silently: a name
// listed twice in the table would leave its set one short of the 101. When a command is added,
// kExpected, the table and this number change together.
TEST(CommandArguments, TheTableHoldsEveryCommandOnce) {
    std::set<std::string_view> expected;
    for (const auto& command : kExpected) expected.insert(command.name);
    std::set<std::string_view> table;
    for (const auto& row : command_table()) table.insert(row.name);
    EXPECT_EQ(kExpected.size(), 101u);
    EXPECT_EQ(command_table().size(), kExpected.size());
    EXPECT_EQ(table, expected);
}

TEST(CommandArguments, EveryRefusalAnswersItsTextWithoutBodyOrLock) {
    Recorded recorded;
    // Set before the harness is built, so that reversals during its construction are recorded as
    // well. The line arrives as a view and is copied into a string that the test owns.
    set_lock_order_observer([&](std::string_view line) { recorded.lock_reversals.emplace_back(line); });
    CommandHarness harness(counting_wiring(recorded));
    for (const auto& command : kExpected) {
        for (const auto& c : refusals(command)) {
            auto reply = harness.call(std::string(command.name), c.payload);
            EXPECT_EQ(error_of(reply), c.answer) << command.name << ": " << c.what;
        }
        // Checked once all refusals of the command are done. A body that ran for one of them
        // leaves a count above zero, and the command's name is printed with it.
        EXPECT_EQ(recorded.runs.load(), 0) << command.name;
        // The valid payload reaches the body.
        EXPECT_TRUE(harness.call(std::string(command.name), valid_payload(command)).has_value()) << command.name;
        // The exchange reads the count and sets it back to zero in one step, so the next command's
        // check for zero starts clean.
        EXPECT_EQ(recorded.runs.exchange(0), 1) << command.name;
    }
    EXPECT_TRUE(recorded.lock_reversals.empty());
    // The observer captures the local `recorded`. Left in place, it would write to a destroyed
    // object on the next reversal.
    set_lock_order_observer({});
}

// The payloads are valid, so the state left out of the harness is the only thing that can refuse
// the call. The text names the state by its key, "state" for the engine and "inbound" for the
// inbound calls, not by its type.
TEST(CommandArguments, AStateThatIsNotManagedIsNamedByItsKey) {
    Recorded recorded;
    CommandHarness without_engine(counting_wiring(recorded), StateSet{false, true, true});
    CommandHarness without_inbound(counting_wiring(recorded), StateSet{true, false, true});
    for (const auto& command : kExpected) {
        const std::string name(command.name);
        const auto text = [&](std::string_view key) {
            return "state not managed for field `" + std::string(key) + "` on command `" + name +
                   "`. Register the state with the shell's state store before the shell accepts invocations.";
        };
        // Only commands that ask for the state are called. A command with both bits, such as
        // softphone_poll_inbound, is called on both harnesses and must name the state that is
        // absent there.
        if (command.states & kEngineState) {
            EXPECT_EQ(error_of(without_engine.call(name, valid_payload(command))), text("state")) << name;
        }
        if (command.states & kInboundState) {
            EXPECT_EQ(error_of(without_inbound.call(name, valid_payload(command))), text("inbound")) << name;
        }
    }
    EXPECT_EQ(recorded.runs.load(), 0);
}

// One optional field is taken away at a time while the others stay. update_check has two, `locale`
// and `enrollment`, so it is called four times: each field once absent and once null.
TEST(CommandArguments, OptionalArgumentsMayBeAbsentOrNull) {
    Recorded recorded;
    CommandHarness harness(counting_wiring(recorded));
    for (const auto& command : kExpected) {
        for (const auto& field : command.fields) {
            if (!optional_kind(field.kind)) continue;
            Json absent = valid_payload(command);
            absent.erase(std::string(field.key));
            Json null_value = valid_payload(command);
            null_value[std::string(field.key)] = nullptr;
            EXPECT_TRUE(harness.call(std::string(command.name), absent).has_value()) << command.name;
            EXPECT_TRUE(harness.call(std::string(command.name), null_value).has_value()) << command.name;
        }
    }
}

// The names are near misses: other case, a trailing blank, one letter short, a valid name with
// more behind it. Matching is exact, and the answer repeats the name untouched, so the trailing
// blank of "softphone_dial " shows up in the text.
TEST(CommandDispatch, UnknownNamesAnswerNotFoundWithTheNameAsSent) {
    Recorded recorded;
    CommandHarness harness(counting_wiring(recorded));
    for (std::string name : {"Softphone_dial", "softphone_dial ", "softphone_dia", "softphone_x",
                             "softphone_dial_x_long_name_of_37_bytes", "", "SOFTPHONE_HOLD"}) {
        auto sent = harness.send(name);
        // `known` is already false on the sent call, before its answer is waited for.
        EXPECT_FALSE(sent.known) << name;
        EXPECT_EQ(error_of(sent.wait()), "Command " + name + " not found");
    }
    EXPECT_EQ(recorded.runs.load(), 0);
}

// find_command returns the row's index. A name held by two rows would fail here too, since one
// lookup cannot return both indexes.
TEST(CommandDispatch, LookupIsExact) {
    for (std::size_t row = 0; row < command_table().size(); ++row) {
        EXPECT_EQ(find_command(command_table()[row].name), row);
    }
    // Lengths just outside those in the list: the shortest name there, update_check, has 12 bytes,
    // and the longest, softphone_complete_attended_transfer, has 36. These lookups must come back
    // empty.
    EXPECT_EQ(find_command(std::string(11, 'a')), std::nullopt);
    EXPECT_EQ(find_command(std::string(37, 'a')), std::nullopt);
}

// Both calls leave out `reason`. Only the second is refused, and its text names `status`, so the
// optional argument is never reported as missing.
TEST(CommandDispatch, RejectWithoutReasonIsValidButNotWithoutStatus) {
    Recorded recorded;
    CommandHarness harness(counting_wiring(recorded));
    EXPECT_TRUE(harness.call("softphone_reject", Json{{"callId", "c"}, {"status", 603}}).has_value());
    EXPECT_EQ(error_of(harness.call("softphone_reject", Json{{"callId", "c"}})),
              "command softphone_reject missing required key status");
}

}  // namespace
}  // namespace vyn::desktop::commands::test
