/*
 * Holds the fixed table that maps a command's name to its argument type, lane, managed states and
 * body, and looks names up in it. The rows are built at compile time by the makers in
 * command_row.hpp. A static check refuses a repeated name, which lets the lookup stop at its first
 * match. find_command gives a position and command_table the span which that position indexes, so
 * the two are used together. The table is constant, so reading it from several threads needs no
 * lock.
 */
#include "desktop/commands/command_table.hpp"

#include <algorithm>

#include "desktop/commands/account_commands.hpp"
#include "desktop/commands/audio_device_commands.hpp"
#include "desktop/commands/call_commands.hpp"
#include "desktop/commands/command_row.hpp"
#include "desktop/commands/desktop_commands.hpp"
#include "desktop/commands/in_call_commands.hpp"
#include "desktop/commands/inbound_commands.hpp"
#include "desktop/commands/media_commands.hpp"
#include "desktop/commands/network_commands.hpp"
#include "desktop/commands/report_commands.hpp"
#include "desktop/commands/session_commands.hpp"
#include "desktop/commands/update_commands.hpp"
#include "desktop/commands/window_commands.hpp"

namespace vyn::desktop::commands {
namespace {

// The lane decides what a body may hold up. softphone_dial can block until the far end answers, so
// it and softphone_hangup are both async: on one serial thread the hang-up would queue behind the
// dial it has to cancel. State flags combine with |. softphone_start_attended_transfer reads
// env.state and its row names kEngineState, while softphone_dial_task looks up env.host->engine
// itself and its row names no state. Rows with two functions pass no lane, since their maker fixes
// Lane::serial. bound_above rows hold a null body, because theirs is bound through CommandWiring.
constexpr auto kRows = std::to_array<CommandRow>({
        command<&softphone_configure>("softphone_configure", Lane::serial, kEngineState),
        command<&softphone_register_task>("softphone_register", Lane::async),
        command<&softphone_unregister_task>("softphone_unregister", Lane::async),
        command<&softphone_unregister_sync>("softphone_unregister_sync", Lane::serial, kEngineState),
        command<&softphone_logout_task>("softphone_logout", Lane::async),
        command<&softphone_registration_status_task>("softphone_registration_status", Lane::async),
        command<&softphone_dial_task>("softphone_dial", Lane::async),
        command<&softphone_answer_task>("softphone_answer", Lane::async),
        command<&softphone_hangup_task>("softphone_hangup", Lane::async),
        command<&softphone_start_attended_transfer>("softphone_start_attended_transfer", Lane::serial, kEngineState),
        command<&softphone_complete_attended_transfer>("softphone_complete_attended_transfer", Lane::serial, kEngineState),
        command<&softphone_poll_inbound, &softphone_poll_inbound_at_once>("softphone_poll_inbound", kEngineState | kInboundState),
        command<&softphone_incoming_ids, &softphone_incoming_ids_at_once>("softphone_incoming_ids", kEngineState),
        command<&softphone_reject>("softphone_reject", Lane::serial, kEngineState | kInboundState),
        command<&softphone_note_inbound>("softphone_note_inbound", Lane::serial, kEngineState),
        command<&softphone_call_control, &softphone_call_control_at_once>("softphone_call_control", kEngineState),
        command<&softphone_hold>("softphone_hold", Lane::serial, kEngineState),
        command<&softphone_resume>("softphone_resume", Lane::serial, kEngineState),
        command<&softphone_transfer>("softphone_transfer", Lane::serial, kEngineState),
        command<&softphone_mute>("softphone_mute", Lane::serial, kEngineState),
        command<&softphone_dtmf>("softphone_dtmf", Lane::serial, kEngineState),
        command<&softphone_network_change_task>("softphone_network_change", Lane::async),
        command<&softphone_network_recovery>("softphone_network_recovery", Lane::serial, kEngineState),
        command<&softphone_push_payload_task>("softphone_push_payload", Lane::async),
        command<&softphone_keepalive_report>("softphone_keepalive_report", Lane::serial, kEngineState),
        command<&softphone_history>("softphone_history", Lane::serial, kEngineState),
        command<&softphone_record_history>("softphone_record_history", Lane::serial, kEngineState),
        command<&softphone_voicemail>("softphone_voicemail", Lane::serial, kEngineState),
        command<&softphone_load_voicemail>("softphone_load_voicemail", Lane::serial, kEngineState),
        command<&softphone_voicemail_playback>("softphone_voicemail_playback", Lane::serial, kEngineState),
        command<&softphone_search_directory>("softphone_search_directory", Lane::serial, kEngineState),
        command<&softphone_may_show_encrypted>("softphone_may_show_encrypted", Lane::serial, kEngineState),
        command<&softphone_media_security_label>("softphone_media_security_label", Lane::serial, kEngineState),
        command<&softphone_media_security_report>("softphone_media_security_report", Lane::serial, kEngineState),
        command<&softphone_srtp_report>("softphone_srtp_report", Lane::serial, kEngineState),
        command<&softphone_install_srtp>("softphone_install_srtp", Lane::serial, kEngineState),
        command<&softphone_media_stats>("softphone_media_stats", Lane::serial, kEngineState),
        command<&softphone_qos_report>("softphone_qos_report", Lane::serial, kEngineState),
        command<&softphone_call_live_stats>("softphone_call_live_stats", Lane::serial, kEngineState),
        command<&softphone_call_audio_levels>("softphone_call_audio_levels", Lane::main, kEngineState),
        command<&softphone_ringback_evidence>("softphone_ringback_evidence", Lane::main, kEngineState),
        command<&softphone_set_audio_devices>("softphone_set_audio_devices", Lane::serial, kEngineState),
        command<&softphone_set_audio_endpoints>("softphone_set_audio_endpoints", Lane::serial, kEngineState),
        command<&softphone_set_mic_gain>("softphone_set_mic_gain", Lane::serial, kEngineState),
        command<&softphone_mic_gain>("softphone_mic_gain", Lane::serial, kEngineState),
        command<&softphone_set_verbose_logging>("softphone_set_verbose_logging", Lane::serial, kEngineState),
        command<&softphone_verbose_logging>("softphone_verbose_logging", Lane::serial, kEngineState),
        command<&softphone_verbose_log>("softphone_verbose_log", Lane::serial, kEngineState),
        command<&softphone_audio_status>("softphone_audio_status", Lane::serial, kEngineState),
        command<&softphone_audio_timing>("softphone_audio_timing", Lane::serial, kEngineState),
        command<&softphone_ice_path>("softphone_ice_path", Lane::serial, kEngineState),
        command<&softphone_ice_lab_gather>("softphone_ice_lab_gather", Lane::serial, kEngineState),
        command<&softphone_list_devices>("softphone_list_devices", Lane::async, kEngineState),
        command<&softphone_audio_endpoints>("softphone_audio_endpoints", Lane::async),
        command<&softphone_microphone_access>("softphone_microphone_access", Lane::async),
        command<&softphone_http>("softphone_http", Lane::async),
        command<&session_store_read>("session_store_read", Lane::async),
        command<&session_store_write>("session_store_write", Lane::async),
        command<&session_store_clear>("session_store_clear", Lane::async),
        command<&secure_session_available>("secure_session_available", Lane::main),
        command<&update_check>("update_check", Lane::async),
        command<&update_download>("update_download", Lane::async),
        command<&update_install>("update_install", Lane::serial),
        command<&update_settings>("update_settings", Lane::main),
        command<&update_set_channel>("update_set_channel", Lane::serial),
        command<&update_take_receipt>("update_take_receipt", Lane::main),
        command<&set_call_busy>("set_call_busy", Lane::main),
        bound_above<NoArgs>("desktop_info", Lane::main),
        command<&window_control>("window_control", Lane::main),
        command<&set_window_surface>("set_window_surface", Lane::main),
        command<&set_always_on_top>("set_always_on_top", Lane::main),
        command<&get_text_scale>("get_text_scale", Lane::main),
        command<&get_display_scale>("get_display_scale", Lane::main),
        command<&get_desktop_prefs>("get_desktop_prefs", Lane::main),
        command<&set_desktop_pref>("set_desktop_pref", Lane::main),
        command<&restore_main_window>("restore_main_window", Lane::async),
        command<&open_incoming_toast>("open_incoming_toast", Lane::async),
        command<&resize_incoming_toast>("resize_incoming_toast", Lane::main),
        command<&close_incoming_toast>("close_incoming_toast", Lane::main),
        command<&set_tray_status>("set_tray_status", Lane::main),
        command<&get_tray_menu_state>("get_tray_menu_state", Lane::main),
        command<&tray_menu_ready>("tray_menu_ready", Lane::main),
        command<&tray_menu_action>("tray_menu_action", Lane::main),
        command<&tray_menu_close>("tray_menu_close", Lane::main),
        command<&softphone_tray_menu>("softphone_tray_menu", Lane::main),
        command<&desktop_notify>("desktop_notify", Lane::main),
        command<&desktop_notify_incoming_call>("desktop_notify_incoming_call", Lane::main),
        command<&softphone_desktop_notify_incoming>("softphone_desktop_notify_incoming", Lane::main),
        command<&set_notification_labels>("set_notification_labels", Lane::main),
        bound_above<NoArgs>("take_dial_link", Lane::main),
        bound_above<NoArgs>("take_launch_link", Lane::main),
        bound_above<NoArgs>("take_meeting_link", Lane::main),
        command<&set_meeting_origins>("set_meeting_origins", Lane::main),
        command<&open_meeting_window>("open_meeting_window", Lane::main),
        command<&close_meeting_window>("close_meeting_window", Lane::main),
        bound_above<TargetArgs>("open_system_settings", Lane::main),
        bound_above<ShortcutArgs>("set_global_shortcut", Lane::main),
        bound_above<ActionArgs>("clear_global_shortcut", Lane::main),
        bound_above<NoArgs>("get_global_shortcuts", Lane::main),
        bound_above<NoArgs>("get_launch_at_login", Lane::async),
        bound_above<EnabledArgs>("set_launch_at_login", Lane::async),
});

// Compares each name with those after it, so a pair is checked once: 4 rows take 3 + 2 + 1 = 6
// comparisons. The work grows with the square of the row count, but the static_assert below has
// the compiler do it. The match is exact, so names that differ only in letter case count as
// different.
constexpr bool names_are_unique() {
    for (std::size_t i = 0; i < kRows.size(); ++i) {
        // Starting at i + 1 keeps a row from being compared with itself, which would report a
        // duplicate in a table that has none.
        for (std::size_t j = i + 1; j < kRows.size(); ++j) {
            if (kRows[i].name == kRows[j].name) return false;
        }
    }
    return true;
}
// A second row with the same name would otherwise compile and never be reached, because
// find_command returns the first match. Only names are checked: two rows may share a body or an
// argument type.
static_assert(names_are_unique(), "a command name is in the table twice");

}  // namespace

// The span points at the constant array above, which lives as long as the program, so a caller may
// keep it. Its order is the order of the rows as written; inserting a row shifts the index of
// those after it, so an index means nothing outside the running build.
std::span<const CommandRow> command_table() { return kRows; }

// Gives the row's index, or nullopt for a name that is not in the table. By the order above,
// "softphone_configure" gives 0, "softphone_dial" gives 6 and "Softphone_dial" gives nullopt. A
// found index does not prove that the row has a body: desktop_info is found too, and its body
// pointer is null.
std::optional<std::size_t> find_command(std::string_view name) noexcept {
    // Scans from the front, comparing only the name member through the projection. The rows are
    // not sorted by name, so a binary search would miss entries.
    const auto row = std::ranges::find(kRows, name, &CommandRow::name);
    // Tested before the subtraction, since end() would otherwise yield an index one past the last
    // row.
    if (row == kRows.end()) return std::nullopt;
    return static_cast<std::size_t>(row - kRows.begin());
}

}  // namespace vyn::desktop::commands
