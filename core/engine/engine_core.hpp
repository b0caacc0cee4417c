#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "core/account/account_config.hpp"
#include "core/account/call_history.hpp"
#include "core/account/voicemail.hpp"
#include "core/engine/audio_device_resolver.hpp"
#include "core/engine/dropped_datagram_log.hpp"
#include "core/engine/records/call_table.hpp"
#include "core/engine/records/network_recovery.hpp"
#include "core/engine/registration/registration_status.hpp"
#include "core/engine/registration/registration_timing.hpp"
#include "core/engine/registration/transport_task.hpp"
#include "core/engine/selected_audio_devices.hpp"
#include "core/engine/wake_signal.hpp"
#include "core/media/ice/ice_slots.hpp"
#include "core/media/media_session.hpp"
#include "core/runtime/async_mutex.hpp"
#include "core/runtime/channel.hpp"
#include "core/sip/ua/client.hpp"
#include "core/sip/ua/locked.hpp"

namespace vyn::engine {

// Held by pointer only: the SDP types stay out of every file that includes the core.
struct RemoteSdpReading;

using sip::Locked;

// A call-table entry changed.
struct CallUpdatedEvent {
    CallSnapshot call;
};
// A secondary step failed: a phase label ("refer_transfer_bye", ...) and its text.
struct DiagnosticEvent {
    std::string label;
    std::string message;
};
using EngineEvent = std::variant<CallUpdatedEvent, DiagnosticEvent>;
using EngineEventSender = std::shared_ptr<runtime::Channel<EngineEvent>>;

// Per-call list of monotonic timing marks kept by the call operations.
inline constexpr std::size_t kTimingMarkCount = 20;
using TimingMarks = std::array<std::optional<Instant>, kTimingMarkCount>;
inline TimingMarks new_timing_marks() { return {}; }

using MediaSessionMap = std::unordered_map<std::string, std::shared_ptr<media::MediaSession>>;

// The engine's shared record. Shared by `std::shared_ptr`; background tasks hold it
// weakly and stop once it is gone.
//
// Every member below has its own short lock, held for one step and never across a
// wait. Where locks are held together or taken in sequence the order is:
//
//   engine_lock (asynchronous; held for a whole dial, answer, logout, registration,
//                network-change recovery or push wake)
//   -> account -> registration -> ua
//   -> the user agent's own tables (dialogs, briefly) -> calls
//   media_sessions -> ua -> the user agent's dialog table     (snapshot writer)
//   media_sessions -> a session's locks (SRTP, codec, statistics, timing marks)
//   pending_capture_frames -> a session's statistics, then its watchdog
//
// The call table and the media-session map are never held together: a session is
// looked up only after the call-table lock is released. history, voicemail,
// recorded_calls, timing_marks, pending_device_open, remote_sdp_readings, dropped_datagram_log, turn_config, last_ice_report, network_recovery,
// push_token, last_transport_tick and the two selected device names are leaves:
// nothing is locked under them (the device names are taken one at a time, input first).
// terminal_status, account_epoch and the published status are atomics read without
// any lock (terminal_status is written under the account lock).
class EngineCore : public TransportTaskHost, public std::enable_shared_from_this<EngineCore> {
public:
    explicit EngineCore(asio::any_io_executor executor);

    // Where the engine's tasks run.
    asio::any_io_executor executor;
    // Where calls' media runs (their sockets and tasks); unset: on `executor`.
    std::optional<asio::any_io_executor> media_executor;
    // Engine events; nothing reads them, so every send drops the event at once.
    EngineEventSender events;

    runtime::AsyncMutex engine_lock;
    // Raised by logout before it takes engine_lock; a dial in flight watches it.
    WakeSignal logout_signal;
    // Raised by a hang-up of the call being dialled, without engine_lock.
    WakeSignal dial_cancel_signal;

    Locked<std::optional<account::AccountConfig>> account;
    std::atomic<std::uint64_t> account_epoch{0};
    Locked<std::shared_ptr<sip::SipClient>> ua;

    Locked<CallTable> calls;
    Locked<MediaSessionMap> media_sessions;
    Locked<std::unordered_map<std::string, TimingMarks>> timing_marks;
    Locked<std::unordered_map<std::string, Instant>> pending_device_open;
    Locked<std::unordered_map<std::string, Instant>> pending_capture_frames;
    // The last far-end SDP read for each media session, by call id (refresh_call_media).
    Locked<std::unordered_map<std::string, std::shared_ptr<const RemoteSdpReading>>> remote_sdp_readings;
    // When an unreadable SIP datagram of each source was last logged (the inbound poll).
    Locked<DroppedDatagramLog> dropped_datagram_log;
    Locked<account::CallHistory> history;
    // The calls whose history entry is written: each call is entered once, however long
    // its ended entry stays in the table and whatever the history has evicted since.
    Locked<std::unordered_set<std::string>> recorded_calls;
    Locked<std::optional<account::VoicemailBox>> voicemail;

    Locked<RegistrationTiming> registration;
    // The registrar's terminal authentication status (401, 403, 407), 0 for none.
    std::atomic<std::uint32_t> terminal_status{0};
    RegistrationStatusCell status;
    std::atomic<std::uint64_t> status_generation{0};
    Locked<std::optional<Instant>> last_transport_tick;
    Locked<std::optional<Instant>> last_reconnect;

    Locked<NetworkRecoveryState> network_recovery;
    media::TurnConfigSlot turn_config;
    media::IceReportSlot last_ice_report;
    Locked<std::optional<std::string>> push_token;

    // The microphone and speaker the user chose; both absent at start (system default).
    SelectedAudioDeviceStore selected_audio_devices;
    // Resolves the selected microphone to a device while a call is set up (the host installs it).
    AudioDeviceResolverSlot audio_device_resolver;

    // Percent, 0..200, copied into each new media session.
    std::atomic<std::uint32_t> mic_gain{100};
    // With codec preference auto, 1 leaves Opus out of an offer; network change resets it.
    std::atomic<std::uint8_t> codec_flag{0};

    // Convenience reads, each under its own lock.
    std::optional<account::AccountConfig> clone_account() const { return account.copy(); }
    std::shared_ptr<sip::SipClient> current_ua() const { return ua.copy(); }
    void post_event(EngineEvent event) const;

    // The SIP transport task's view of the engine.
    runtime::AsyncMutex& state_lock() override { return engine_lock; }
    std::optional<account::AccountConfig> clone_account_config() override { return clone_account(); }
    std::uint64_t account_generation() override { return account_epoch.load(); }
    std::shared_ptr<sip::SipClient> client() override { return current_ua(); }
    bool authentication_failed() override { return terminal_status.load() != 0; }
    void with_timing(const std::function<void(RegistrationTiming&)>& f) override { registration.with(f); }
    void with_last_reconnect(const std::function<void(std::optional<Instant>&)>& f) override {
        last_reconnect.with(f);
    }
    void record_registration_ok(const std::shared_ptr<sip::SipClient>& client, std::uint64_t generation) override;
    void record_registration_failure(const sip::RegisterError& error, std::uint64_t generation) override;
    void publish_registration_status() override;
    asio::awaitable<void> registration_outcome() override;
    asio::awaitable<void> update_push_token(account::AccountConfig account, std::uint64_t generation) override;
};

using SharedEngine = std::shared_ptr<EngineCore>;

}  // namespace vyn::engine
