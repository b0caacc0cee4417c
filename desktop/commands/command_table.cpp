#include "desktop/commands/command_table.hpp"

#include <algorithm>

#include "desktop/commands/argument_reader.hpp"
#include "desktop/commands/command_args.hpp"

namespace vyn::desktop::commands {
namespace {

constexpr std::array<CommandRow, kCommandCount> kRows{{
        {"softphone_configure", Mode::sync_engine_lock, Lane::serial, kEngineState, &argument_type<ProvisionArgs>, ReplyKind::null, "H2"},
        {"softphone_register", Mode::async, Lane::async, kNoState, &argument_type<NoArgs>, ReplyKind::null, "H2"},
        {"softphone_unregister", Mode::async, Lane::async, kNoState, &argument_type<NoArgs>, ReplyKind::null, "H2"},
        {"softphone_unregister_sync", Mode::sync_blocks, Lane::serial, kEngineState, &argument_type<NoArgs>, ReplyKind::null, "H2"},
        {"softphone_logout", Mode::async, Lane::async, kNoState, &argument_type<NoArgs>, ReplyKind::null, "H2"},
        {"softphone_registration_status", Mode::async, Lane::async, kNoState, &argument_type<NoArgs>, ReplyKind::json_text, "H2"},
        {"softphone_dial", Mode::async, Lane::async, kNoState, &argument_type<DialArgs>, ReplyKind::text, "H2"},
        {"softphone_answer", Mode::async, Lane::async, kNoState, &argument_type<CallIdArgs>, ReplyKind::null, "H2"},
        {"softphone_hangup", Mode::async, Lane::async, kNoState, &argument_type<CallIdArgs>, ReplyKind::null, "H2"},
        {"softphone_start_attended_transfer", Mode::sync_blocks, Lane::serial, kEngineState, &argument_type<CallTargetArgs>, ReplyKind::text, "H2"},
        {"softphone_complete_attended_transfer", Mode::sync_blocks, Lane::serial, kEngineState, &argument_type<CallIdArgs>, ReplyKind::null, "H2"},
        {"softphone_poll_inbound", Mode::sync_blocks, Lane::serial, kEngineState | kInboundState, &argument_type<PollArgs>, ReplyKind::text, "H2"},
        {"softphone_incoming_ids", Mode::sync_engine_lock, Lane::serial, kEngineState, &argument_type<NoArgs>, ReplyKind::json_text, "H2"},
        {"softphone_reject", Mode::sync_blocks, Lane::serial, kEngineState | kInboundState, &argument_type<RejectArgs>, ReplyKind::null, "H2"},
        {"softphone_note_inbound", Mode::sync_engine_lock, Lane::serial, kEngineState, &argument_type<NoteInboundArgs>, ReplyKind::json_text, "H2"},
        {"softphone_call_control", Mode::sync_engine_lock, Lane::serial, kEngineState, &argument_type<NoArgs>, ReplyKind::json_text, "H2"},
        {"softphone_hold", Mode::sync_blocks, Lane::serial, kEngineState, &argument_type<CallIdArgs>, ReplyKind::null, "H2"},
        {"softphone_resume", Mode::sync_blocks, Lane::serial, kEngineState, &argument_type<CallIdArgs>, ReplyKind::null, "H2"},
        {"softphone_transfer", Mode::sync_blocks, Lane::serial, kEngineState, &argument_type<CallTargetArgs>, ReplyKind::null, "H2"},
        {"softphone_mute", Mode::sync_engine_lock, Lane::serial, kEngineState, &argument_type<MuteArgs>, ReplyKind::null, "H2"},
        {"softphone_dtmf", Mode::sync_engine_lock, Lane::serial, kEngineState, &argument_type<DtmfArgs>, ReplyKind::null, "H2"},
        {"softphone_network_change", Mode::async, Lane::async, kNoState, &argument_type<NetworkChangeArgs>, ReplyKind::json_text, "H2"},
        {"softphone_network_recovery", Mode::sync_engine_lock, Lane::serial, kEngineState, &argument_type<NoArgs>, ReplyKind::json_text, "H2"},
        {"softphone_push_payload", Mode::async, Lane::async, kNoState, &argument_type<PushPayloadArgs>, ReplyKind::json_text, "H2"},
        {"softphone_keepalive_report", Mode::sync_engine_lock, Lane::serial, kEngineState, &argument_type<NoArgs>, ReplyKind::json_text, "H2"},
        {"softphone_history", Mode::sync_engine_lock, Lane::serial, kEngineState, &argument_type<NoArgs>, ReplyKind::json_text, "H2"},
        {"softphone_record_history", Mode::sync_engine_lock, Lane::serial, kEngineState, &argument_type<EntryJsonArgs>, ReplyKind::null, "H2"},
        {"softphone_voicemail", Mode::sync_engine_lock, Lane::serial, kEngineState, &argument_type<NoArgs>, ReplyKind::json_text, "H2"},
        {"softphone_load_voicemail", Mode::sync_engine_lock, Lane::serial, kEngineState, &argument_type<MessagesJsonArgs>, ReplyKind::null, "H2"},
        {"softphone_voicemail_playback", Mode::sync_engine_lock, Lane::serial, kEngineState, &argument_type<MessageIdArgs>, ReplyKind::text, "H2"},
        {"softphone_search_directory", Mode::sync_engine_lock, Lane::serial, kEngineState, &argument_type<RequestJsonArgs>, ReplyKind::json_text, "H2"},
        {"softphone_may_show_encrypted", Mode::sync_engine_lock, Lane::serial, kEngineState, &argument_type<NoArgs>, ReplyKind::boolean, "H2"},
        {"softphone_media_security_label", Mode::sync_engine_lock, Lane::serial, kEngineState, &argument_type<NoArgs>, ReplyKind::text, "H2"},
        {"softphone_media_security_report", Mode::sync_engine_lock, Lane::serial, kEngineState, &argument_type<NoArgs>, ReplyKind::json_text, "H2"},
        {"softphone_srtp_report", Mode::sync_engine_lock, Lane::serial, kEngineState, &argument_type<NoArgs>, ReplyKind::json_text, "H2"},
        {"softphone_install_srtp", Mode::sync_engine_lock, Lane::serial, kEngineState, &argument_type<InstallSrtpArgs>, ReplyKind::null, "H2"},
        {"softphone_media_stats", Mode::sync_engine_lock, Lane::serial, kEngineState, &argument_type<CallIdArgs>, ReplyKind::json_text, "H2"},
        {"softphone_qos_report", Mode::sync_engine_lock, Lane::serial, kEngineState, &argument_type<CallIdArgs>, ReplyKind::json_text, "H2"},
        {"softphone_call_live_stats", Mode::sync_engine_lock, Lane::serial, kEngineState, &argument_type<CallIdArgs>, ReplyKind::json_text, "H2"},
        {"softphone_call_audio_levels", Mode::sync, Lane::main, kEngineState, &argument_type<CallIdArgs>, ReplyKind::list, "H2"},
        {"softphone_ringback_evidence", Mode::sync, Lane::main, kEngineState, &argument_type<CallIdArgs>, ReplyKind::json_text, "H2"},
        {"softphone_set_audio_devices", Mode::sync_engine_lock, Lane::serial, kEngineState, &argument_type<AudioChoiceArgs>, ReplyKind::null, "H2"},
        {"softphone_set_audio_endpoints", Mode::sync_engine_lock, Lane::serial, kEngineState, &argument_type<AudioChoiceArgs>, ReplyKind::null, "H2"},
        {"softphone_set_mic_gain", Mode::sync_engine_lock, Lane::serial, kEngineState, &argument_type<MicGainArgs>, ReplyKind::null, "H2"},
        {"softphone_mic_gain", Mode::sync_engine_lock, Lane::serial, kEngineState, &argument_type<NoArgs>, ReplyKind::number, "H2"},
        {"softphone_set_verbose_logging", Mode::sync_engine_lock, Lane::serial, kEngineState, &argument_type<EnabledArgs>, ReplyKind::null, "H2"},
        {"softphone_verbose_logging", Mode::sync_engine_lock, Lane::serial, kEngineState, &argument_type<NoArgs>, ReplyKind::boolean, "H2"},
        {"softphone_verbose_log", Mode::sync_engine_lock, Lane::serial, kEngineState, &argument_type<NoArgs>, ReplyKind::json_text, "H2"},
        {"softphone_audio_status", Mode::sync_engine_lock, Lane::serial, kEngineState, &argument_type<CallIdArgs>, ReplyKind::object, "H2"},
        {"softphone_audio_timing", Mode::sync_engine_lock, Lane::serial, kEngineState, &argument_type<CallIdArgs>, ReplyKind::object, "H2"},
        {"softphone_ice_path", Mode::sync_engine_lock, Lane::serial, kEngineState, &argument_type<NoArgs>, ReplyKind::json_text, "H2"},
        {"softphone_ice_lab_gather", Mode::sync_engine_lock, Lane::serial, kEngineState, &argument_type<IceLabGatherArgs>, ReplyKind::text, "H2"},
        {"softphone_list_devices", Mode::async, Lane::async, kEngineState, &argument_type<NoArgs>, ReplyKind::object, "H3"},
        {"softphone_audio_endpoints", Mode::async, Lane::async, kNoState, &argument_type<NoArgs>, ReplyKind::json_text, "H3"},
        {"softphone_microphone_access", Mode::async, Lane::async, kNoState, &argument_type<PromptArgs>, ReplyKind::value, "H3"},
        {"softphone_http", Mode::async, Lane::async, kNoState, &argument_type<HttpArgs>, ReplyKind::object, "H5"},
        {"session_store_read", Mode::async, Lane::async, kNoState, &argument_type<NoArgs>, ReplyKind::text, "H5"},
        {"session_store_write", Mode::async, Lane::async, kNoState, &argument_type<SessionWriteArgs>, ReplyKind::null, "H5"},
        {"session_store_clear", Mode::async, Lane::async, kNoState, &argument_type<NoArgs>, ReplyKind::null, "H5"},
        {"secure_session_available", Mode::sync, Lane::main, kNoState, &argument_type<NoArgs>, ReplyKind::boolean, "H2"},
        {"update_check", Mode::async, Lane::async, kNoState, &argument_type<UpdateCheckArgs>, ReplyKind::value, "U1"},
        {"update_download", Mode::async, Lane::async, kNoState, &argument_type<NoArgs>, ReplyKind::value, "U1"},
        {"update_install", Mode::sync, Lane::serial, kNoState, &argument_type<NoArgs>, ReplyKind::null, "U1"},
        {"update_settings", Mode::sync, Lane::main, kNoState, &argument_type<NoArgs>, ReplyKind::object, "H2"},
        {"update_set_channel", Mode::sync, Lane::serial, kNoState, &argument_type<ChannelArgs>, ReplyKind::null, "U1"},
        {"update_take_receipt", Mode::sync, Lane::main, kNoState, &argument_type<NoArgs>, ReplyKind::text, "U1"},
        {"set_call_busy", Mode::sync, Lane::main, kNoState, &argument_type<BusyArgs>, ReplyKind::null, "H2"},
        {"desktop_info", Mode::sync, Lane::main, kNoState, &argument_type<NoArgs>, ReplyKind::object, "D2"},
        {"window_control", Mode::sync, Lane::main, kNoState, &argument_type<ActionArgs>, ReplyKind::null, "D1"},
        {"set_window_surface", Mode::sync, Lane::main, kNoState, &argument_type<WindowSurfaceArgs>, ReplyKind::null, "D1"},
        {"set_always_on_top", Mode::sync, Lane::main, kNoState, &argument_type<EnabledArgs>, ReplyKind::null, "D1"},
        {"get_text_scale", Mode::sync, Lane::main, kNoState, &argument_type<NoArgs>, ReplyKind::number, "D1"},
        {"get_display_scale", Mode::sync, Lane::main, kNoState, &argument_type<NoArgs>, ReplyKind::number, "D1"},
        {"get_desktop_prefs", Mode::sync, Lane::main, kNoState, &argument_type<NoArgs>, ReplyKind::object, "D1"},
        {"set_desktop_pref", Mode::sync, Lane::main, kNoState, &argument_type<CloseToTrayArgs>, ReplyKind::null, "D1"},
        {"restore_main_window", Mode::async, Lane::async, kNoState, &argument_type<NoArgs>, ReplyKind::null, "D1"},
        {"open_incoming_toast", Mode::async, Lane::async, kNoState, &argument_type<OptionalHeightArgs>, ReplyKind::value, "D1"},
        {"resize_incoming_toast", Mode::sync, Lane::main, kNoState, &argument_type<HeightArgs>, ReplyKind::null, "D1"},
        {"close_incoming_toast", Mode::sync, Lane::main, kNoState, &argument_type<NoArgs>, ReplyKind::null, "D1"},
        {"set_tray_status", Mode::sync, Lane::main, kNoState, &argument_type<TrayStatusArgs>, ReplyKind::null, "D1"},
        {"get_tray_menu_state", Mode::sync, Lane::main, kNoState, &argument_type<NoArgs>, ReplyKind::object, "D1"},
        {"tray_menu_ready", Mode::sync, Lane::main, kNoState, &argument_type<HeightArgs>, ReplyKind::null, "D1"},
        {"tray_menu_action", Mode::sync, Lane::main, kNoState, &argument_type<IdArgs>, ReplyKind::null, "D1"},
        {"tray_menu_close", Mode::sync, Lane::main, kNoState, &argument_type<NoArgs>, ReplyKind::null, "D1"},
        {"softphone_tray_menu", Mode::sync, Lane::main, kNoState, &argument_type<TrayMenuArgs>, ReplyKind::json_text, "D1"},
        {"desktop_notify", Mode::sync, Lane::main, kNoState, &argument_type<DesktopNotifyArgs>, ReplyKind::null, "D1"},
        {"desktop_notify_incoming_call", Mode::sync, Lane::main, kNoState, &argument_type<CallToastArgs>, ReplyKind::object, "H2"},
        {"softphone_desktop_notify_incoming", Mode::sync, Lane::main, kNoState, &argument_type<NotifyIncomingArgs>, ReplyKind::json_text, "H2"},
        {"set_notification_labels", Mode::sync, Lane::main, kNoState, &argument_type<NotifyLabelsArgs>, ReplyKind::null, "H2"},
        {"take_dial_link", Mode::sync, Lane::main, kNoState, &argument_type<NoArgs>, ReplyKind::text, "D2"},
        {"take_launch_link", Mode::sync, Lane::main, kNoState, &argument_type<NoArgs>, ReplyKind::text, "D2"},
        {"take_meeting_link", Mode::sync, Lane::main, kNoState, &argument_type<NoArgs>, ReplyKind::object, "D2"},
        {"set_meeting_origins", Mode::sync, Lane::main, kNoState, &argument_type<MeetingOriginsArgs>, ReplyKind::null, "D1"},
        {"open_meeting_window", Mode::sync, Lane::main, kNoState, &argument_type<MeetingWindowArgs>, ReplyKind::null, "D1"},
        {"close_meeting_window", Mode::sync, Lane::main, kNoState, &argument_type<NoArgs>, ReplyKind::null, "D1"},
        {"open_system_settings", Mode::sync, Lane::main, kNoState, &argument_type<TargetArgs>, ReplyKind::null, "D1"},
        {"set_global_shortcut", Mode::sync, Lane::main, kNoState, &argument_type<ShortcutArgs>, ReplyKind::null, "D2"},
        {"clear_global_shortcut", Mode::sync, Lane::main, kNoState, &argument_type<ActionArgs>, ReplyKind::null, "D2"},
        {"get_global_shortcuts", Mode::sync, Lane::main, kNoState, &argument_type<NoArgs>, ReplyKind::list, "D2"},
        {"get_launch_at_login", Mode::async, Lane::async, kNoState, &argument_type<NoArgs>, ReplyKind::boolean, "D2"},
        {"set_launch_at_login", Mode::async, Lane::async, kNoState, &argument_type<EnabledArgs>, ReplyKind::boolean, "D2"},
}};

constexpr std::size_t kShortestName = 12;
constexpr std::size_t kLongestName = 36;

// Row indices grouped by name length: the group of length L is
// order[start[L - kShortestName] .. start[L - kShortestName + 1]).
struct LengthGroups {
    std::array<std::size_t, kCommandCount> order{};
    std::array<std::size_t, kLongestName - kShortestName + 2> start{};
};

constexpr LengthGroups group_by_length() {
    LengthGroups groups;
    std::size_t next = 0;
    for (std::size_t length = kShortestName; length <= kLongestName; ++length) {
        groups.start[length - kShortestName] = next;
        for (std::size_t i = 0; i < kCommandCount; ++i) {
            if (kRows[i].name.size() == length) groups.order[next++] = i;
        }
    }
    groups.start[kLongestName - kShortestName + 1] = next;
    return groups;
}

constexpr LengthGroups kGroups = group_by_length();
static_assert(kGroups.start.back() == kCommandCount, "every name is 12 to 36 bytes long");

}  // namespace

const std::array<CommandRow, kCommandCount>& command_table() { return kRows; }

std::optional<std::size_t> find_command(std::string_view name) noexcept {
    if (name.size() < kShortestName || name.size() > kLongestName) return std::nullopt;
    const std::size_t group = name.size() - kShortestName;
    for (std::size_t at = kGroups.start[group]; at < kGroups.start[group + 1]; ++at) {
        const std::size_t row = kGroups.order[at];
        if (kRows[row].name == name) return row;
    }
    return std::nullopt;
}

}  // namespace vyn::desktop::commands
