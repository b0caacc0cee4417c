#include "desktop/commands/production_wiring.hpp"

#include "desktop/commands/account_commands.hpp"
#include "desktop/commands/audio_device_commands.hpp"
#include "desktop/commands/call_commands.hpp"
#include "desktop/commands/desktop_commands.hpp"
#include "desktop/commands/in_call_commands.hpp"
#include "desktop/commands/inbound_commands.hpp"
#include "desktop/commands/media_commands.hpp"
#include "desktop/commands/network_commands.hpp"
#include "desktop/commands/report_commands.hpp"
#include "desktop/commands/update_commands.hpp"
#include "desktop/commands/session_commands.hpp"
#include "desktop/commands/window_commands.hpp"

namespace vyn::desktop::commands {

CommandWiring production_wiring() {
    CommandWiring wiring;
    wiring.bind<ProvisionArgs>("softphone_configure", softphone_configure)
        .bind<NoArgs>("softphone_register", softphone_register_task)
        .bind<NoArgs>("softphone_unregister", softphone_unregister_task)
        .bind<NoArgs>("softphone_unregister_sync", softphone_unregister_sync)
        .bind<NoArgs>("softphone_logout", softphone_logout_task)
        .bind<NoArgs>("softphone_registration_status", softphone_registration_status_task)
        .bind<DialArgs>("softphone_dial", softphone_dial_task)
        .bind<CallIdArgs>("softphone_answer", softphone_answer_task)
        .bind<CallIdArgs>("softphone_hangup", softphone_hangup_task)
        .bind<CallTargetArgs>("softphone_start_attended_transfer", softphone_start_attended_transfer)
        .bind<CallIdArgs>("softphone_complete_attended_transfer", softphone_complete_attended_transfer)
        .bind<PollArgs>("softphone_poll_inbound", softphone_poll_inbound)
        .bind<NoArgs>("softphone_incoming_ids", softphone_incoming_ids)
        .bind<RejectArgs>("softphone_reject", softphone_reject)
        .bind<NoteInboundArgs>("softphone_note_inbound", softphone_note_inbound)
        .bind<NoArgs>("softphone_call_control", softphone_call_control)
        .bind_at_once<PollArgs>("softphone_poll_inbound", softphone_poll_inbound_at_once)
        .bind_at_once<NoArgs>("softphone_incoming_ids", softphone_incoming_ids_at_once)
        .bind_at_once<NoArgs>("softphone_call_control", softphone_call_control_at_once)
        .bind<CallIdArgs>("softphone_hold", softphone_hold)
        .bind<CallIdArgs>("softphone_resume", softphone_resume)
        .bind<CallTargetArgs>("softphone_transfer", softphone_transfer)
        .bind<MuteArgs>("softphone_mute", softphone_mute)
        .bind<DtmfArgs>("softphone_dtmf", softphone_dtmf)
        .bind<NetworkChangeArgs>("softphone_network_change", softphone_network_change_task)
        .bind<NoArgs>("softphone_network_recovery", softphone_network_recovery)
        .bind<PushPayloadArgs>("softphone_push_payload", softphone_push_payload_task)
        .bind<NoArgs>("softphone_keepalive_report", softphone_keepalive_report)
        .bind<NoArgs>("softphone_history", softphone_history)
        .bind<EntryJsonArgs>("softphone_record_history", softphone_record_history)
        .bind<NoArgs>("softphone_voicemail", softphone_voicemail)
        .bind<MessagesJsonArgs>("softphone_load_voicemail", softphone_load_voicemail)
        .bind<MessageIdArgs>("softphone_voicemail_playback", softphone_voicemail_playback)
        .bind<RequestJsonArgs>("softphone_search_directory", softphone_search_directory)
        .bind<NoArgs>("softphone_may_show_encrypted", softphone_may_show_encrypted)
        .bind<NoArgs>("softphone_media_security_label", softphone_media_security_label)
        .bind<NoArgs>("softphone_media_security_report", softphone_media_security_report)
        .bind<NoArgs>("softphone_srtp_report", softphone_srtp_report)
        .bind<InstallSrtpArgs>("softphone_install_srtp", softphone_install_srtp)
        .bind<CallIdArgs>("softphone_media_stats", softphone_media_stats)
        .bind<CallIdArgs>("softphone_qos_report", softphone_qos_report)
        .bind<CallIdArgs>("softphone_call_live_stats", softphone_call_live_stats)
        .bind<CallIdArgs>("softphone_call_audio_levels", softphone_call_audio_levels)
        .bind<CallIdArgs>("softphone_ringback_evidence", softphone_ringback_evidence)
        .bind<MicGainArgs>("softphone_set_mic_gain", softphone_set_mic_gain)
        .bind<NoArgs>("softphone_mic_gain", softphone_mic_gain)
        .bind<EnabledArgs>("softphone_set_verbose_logging", softphone_set_verbose_logging)
        .bind<NoArgs>("softphone_verbose_logging", softphone_verbose_logging)
        .bind<NoArgs>("softphone_verbose_log", softphone_verbose_log)
        .bind<CallIdArgs>("softphone_audio_status", softphone_audio_status)
        .bind<CallIdArgs>("softphone_audio_timing", softphone_audio_timing)
        .bind<NoArgs>("softphone_ice_path", softphone_ice_path)
        .bind<IceLabGatherArgs>("softphone_ice_lab_gather", softphone_ice_lab_gather)
        .bind<NoArgs>("softphone_list_devices", softphone_list_devices)
        .bind<NoArgs>("softphone_audio_endpoints", softphone_audio_endpoints)
        .bind<PromptArgs>("softphone_microphone_access", softphone_microphone_access)
        .bind<AudioChoiceArgs>("softphone_set_audio_devices", softphone_set_audio_devices)
        .bind<AudioChoiceArgs>("softphone_set_audio_endpoints", softphone_set_audio_endpoints)
        .bind<NoArgs>("secure_session_available", secure_session_available)
        .bind<NoArgs>("session_store_read", session_store_read)
        .bind<SessionWriteArgs>("session_store_write", session_store_write)
        .bind<NoArgs>("session_store_clear", session_store_clear)
        .bind<HttpArgs>("softphone_http", softphone_http)
        .bind<NotifyLabelsArgs>("set_notification_labels", set_notification_labels)
        .bind<BusyArgs>("set_call_busy", set_call_busy)
        .bind<CallToastArgs>("desktop_notify_incoming_call", desktop_notify_incoming_call)
        .bind<NotifyIncomingArgs>("softphone_desktop_notify_incoming", softphone_desktop_notify_incoming)
        .bind<NoArgs>("update_settings", update_settings)
        .bind<ChannelArgs>("update_set_channel", update_set_channel)
        .bind<NoArgs>("update_take_receipt", update_take_receipt)
        .bind<NoArgs>("update_download", update_download)
        .bind<UpdateCheckArgs>("update_check", update_check)
        .bind<NoArgs>("update_install", update_install);
    bind_window_commands(wiring);
    return wiring;
}

}  // namespace vyn::desktop::commands
