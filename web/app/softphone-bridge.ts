// The softphone command bridge: one operation per engine, call, audio and record command.
// Results come back unchanged; failures reject with the host's error value unchanged.
import type { HostCall, HostCommandName, HostInvoke, InvokeRest } from './host-bridge-contract';
import { nativeInvoke, nativeInvokeAll, sentArgs } from './host-handle';

type InvokeAll = (calls: HostCall[]) => Promise<unknown>[];

/** Without `invoke`, the native host's; `invokeAll` carries commands due together in one message. */
export function createSoftphoneBridge(invoke?: HostInvoke, invokeAll?: InvokeAll) {
  const one = invoke ?? nativeInvoke();
  const all = invoke ? invokeAll : nativeInvokeAll();
  const run = <N extends HostCommandName>(name: N, ...args: InvokeRest<N>) => one(name, ...sentArgs(args));
  const together = (calls: HostCall[]) =>
    all ? all(calls) : calls.map((c) => one(c.name, ...sentArgs<typeof c.name>([c.args])));
  return {
    microphoneAccess: (prompt = true) => run('softphone_microphone_access', { prompt }),
    configureFromProvision: (provisionJson: string) => run('softphone_configure', { provisionJson }),
    register: () => run('softphone_register'),
    registrationStatusJson: () => run('softphone_registration_status'),
    unregister: () => run('softphone_unregister'),
    coreLogout: () => run('softphone_logout'),
    dial: (target: string, pendingId?: string) => run('softphone_dial', { target, pendingId }),
    hangup: (callId: string) => run('softphone_hangup', { callId }),
    answer: (callId: string) => run('softphone_answer', { callId }),
    pollInboundMs: (timeoutMs: number) => run('softphone_poll_inbound', { timeoutMs }),
    incomingCallIdsJson: () => run('softphone_incoming_ids'),
    /** The inbound cycle's poll, ringing ids and call list, sent together and run in that order. */
    inboundCycle: (timeoutMs: number): [Promise<unknown>, Promise<unknown>, Promise<unknown>] => {
      const calls: HostCall[] = [
        { name: 'softphone_poll_inbound', args: { timeoutMs } },
        { name: 'softphone_incoming_ids' },
        { name: 'softphone_call_control' },
      ];
      const replies = together(calls);
      return [replies[0]!, replies[1]!, replies[2]!];
    },
    reject: (callId: string, status?: number, reason?: string) =>
      run('softphone_reject', { callId, status: status ?? 486, reason }),
    noteInbound: (callId: string, remote: string) => run('softphone_note_inbound', { callId, remote }),
    desktopNotifyIncoming: (callId: string, remote: string, displayName: string | null) =>
      run('softphone_desktop_notify_incoming', { callId, remote, displayName }),
    hold: (callId: string) => run('softphone_hold', { callId }),
    resume: (callId: string) => run('softphone_resume', { callId }),
    transfer: (callId: string, target: string) => run('softphone_transfer', { callId, target }),
    startAttendedTransfer: (callId: string, target: string) => run('softphone_start_attended_transfer', { callId, target }),
    completeAttendedTransfer: (callId: string) => run('softphone_complete_attended_transfer', { callId }),
    mute: (callId: string, muted: boolean) => run('softphone_mute', { callId, muted }),
    sendDtmf: (callId: string, digit: string) => run('softphone_dtmf', { callId, digit }),
    onNetworkChange: (from: string, to: string) => run('softphone_network_change', { from, to }),
    mediaSecurityReportJson: () => run('softphone_media_security_report'),
    /** A call's statistics and quality report, read together every second of the call: one message each way. */
    callFigures: (callId: string): [Promise<unknown>, Promise<unknown>] => {
      const replies = together([
        { name: 'softphone_media_stats', args: { callId } },
        { name: 'softphone_qos_report', args: { callId } },
      ]);
      return [replies[0]!, replies[1]!];
    },
    callAudioLevels: (callId: string) => run('softphone_call_audio_levels', { callId }),
    callLiveStatsJson: (callId: string) => run('softphone_call_live_stats', { callId }),
    callControlJson: () => run('softphone_call_control'),
    historyJson: () => run('softphone_history'),
    recordHistoryJson: (entryJson: string) => run('softphone_record_history', { entryJson }),
    searchDirectoryJson: (requestJson: string) => run('softphone_search_directory', { requestJson }),
    mayShowEncryptedIndicator: () => run('softphone_may_show_encrypted'),
    mediaSecurityLabel: () => run('softphone_media_security_label'),
    listAudioDevices: () => run('softphone_list_devices'),
    srtpCryptoReportJson: () => run('softphone_srtp_report'),
    installSrtpKeysJson: (callId: string, materialJson: string) => run('softphone_install_srtp', { callId, materialJson }),
    networkRecoveryJson: () => run('softphone_network_recovery'),
    icePathJson: () => run('softphone_ice_path'),
    handlePushPayloadJson: (payloadJson: string) => run('softphone_push_payload', { payloadJson }),
    setAudioDevices: (input?: string, output?: string) => run('softphone_set_audio_devices', { input, output }),
    audioEndpointsJson: () => run('softphone_audio_endpoints'),
    setAudioEndpoints: (input?: string, output?: string) => run('softphone_set_audio_endpoints', { input, output }),
    setMicGain: (percent: number) => run('softphone_set_mic_gain', { percent }),
    setVerboseLogging: (enabled: boolean) => run('softphone_set_verbose_logging', { enabled }),
    keepaliveReportJson: () => run('softphone_keepalive_report'),
    verboseLogJson: () => run('softphone_verbose_log'),
    voicemailJson: () => run('softphone_voicemail'),
    updater: {
      check: () => run('update_check'),
      download: () => run('update_download'),
      install: () => run('update_install'),
      settings: () => run('update_settings'),
      setChannel: (channel: string) => run('update_set_channel', { channel }),
      setCallBusy: (busy: boolean) => run('set_call_busy', { busy }),
      takeReceipt: () => run('update_take_receipt'),
    },
  };
}

export type SoftphoneBridge = ReturnType<typeof createSoftphoneBridge>;
