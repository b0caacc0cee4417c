#pragma once

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// The engine's face: everything a host includes of core/engine besides the records
// (core/engine/records): the engine, the operations it runs on it (dial, answer, hang
// up, hold and resume, transfers, decline, log out, register, network change, push
// wake, the inbound poll, snapshots and reports) and the few steps on the shared
// record below, so a host never names the record's tables or slots itself.
#include "core/engine/account_install.hpp"
#include "core/engine/call_table_ops.hpp"
#include "core/engine/calls/answer.hpp"
#include "core/engine/calls/decline.hpp"
#include "core/engine/calls/dial.hpp"
#include "core/engine/calls/final_response.hpp"
#include "core/engine/calls/hangup.hpp"
#include "core/engine/calls/hold_resume.hpp"
#include "core/engine/calls/invite_outcome.hpp"
#include "core/engine/calls/logout.hpp"
#include "core/engine/calls/transfers.hpp"
#include "core/engine/engine_core.hpp"
#include "core/engine/engine_reports.hpp"
#include "core/engine/inbound_poll.hpp"
#include "core/engine/media_address.hpp"
#include "core/engine/media_bridge.hpp"
#include "core/engine/network_change.hpp"
#include "core/engine/push_wake.hpp"
#include "core/engine/records/call_table.hpp"
#include "core/engine/registration.hpp"
#include "core/engine/registration/registration_status.hpp"
#include "core/engine/selected_audio_devices.hpp"
#include "core/media/ice/ice_lab_probe.hpp"
#include "core/runtime/block_on.hpp"
#include "core/runtime/caller_loop.hpp"
#include "core/runtime/runtime.hpp"

namespace vyn::engine {

// The process's one engine: its runtime and the shared record. The SIP transport task
// is started at construction and ends by itself once the record is gone.
class SoftphoneEngine {
public:
    explicit SoftphoneEngine(std::size_t threads = 2);
    ~SoftphoneEngine();
    SoftphoneEngine(const SoftphoneEngine&) = delete;
    SoftphoneEngine& operator=(const SoftphoneEngine&) = delete;

    runtime::Runtime& runtime() { return *runtime_; }
    runtime::Runtime& media_runtime() { return *media_runtime_; }
    const SharedEngine& core() const { return core_; }

    // Runs one engine operation on the runtime and blocks the calling (non-runtime)
    // thread until it ends; no time limit.
    template <class T>
    T run(asio::awaitable<T> work) {
        return runtime::block_on(*runtime_, std::move(work));
    }

    // engine_poll_inbound(core(), budget) for a plain thread, with the same results: one
    // message handled at most, the same housekeeping and errors. A host polls for its
    // whole life, mostly idle, so the idle poll must not cost the runtime's workers a
    // wake-up each: on a datagram transport the calling thread itself waits out the
    // budget for the socket to become readable, then runs the poll with no budget left
    // on a loop of its own (CallerLoop), so the read takes a waiting datagram or ends at
    // once, without a timer. A stream keeps the awaited read on the runtime (its framer
    // may already hold the next message, which the socket's readiness would not show),
    // and so does every poll while a test's clock is installed (no real-time waits).
    // A datagram another reader of the socket takes first, or one from a source other
    // than the registrar's, ends the poll early with no message; the host's cycle goes on.
    //
    // Thread safety: the poll's code ran on any worker of the runtime, beside the
    // engine's other tasks, and touches shared state only under the record's and the
    // agent's own locks, so it is as safe on the calling thread, one poll at a time
    // (CallerLoop serialises callers). Whatever it awaits completes back on the calling
    // thread, also I/O on the engine's sockets, whose reactor is the runtime's; the tasks
    // it starts (replies, refreshes, media) are spawned on the record's executors,
    // never on the one it runs on (a new call's media goes to `media_executor`, which
    // this engine always sets), so none is left behind on the loop. The caller may
    // hold its own locks (the desktop holds its engine lock), as it did while waiting
    // on block_on. Not from a runtime worker.
    PollResult poll_inbound(std::chrono::nanoseconds budget);

private:
    // First: every handler of the runtimes that may hold work on it is gone before it.
    runtime::CallerLoop poll_loop_;
    std::unique_ptr<runtime::Runtime> runtime_;
    // One thread for every call's media: a packet, a send tick and an RTCP report of a
    // call are handled where the others are, without waking a second thread.
    std::unique_ptr<runtime::Runtime> media_runtime_;
    SharedEngine core_;
};

// What a host does with the shared record besides the engine operations: each step
// takes the record's own locks, so a host never names the record's tables or slots.

// A dial reads the generation before it counts as at the engine; a hang-up of the call
// being dialled raises the signal (without the engine lock) and the dial ends
// "call cancelled".
std::uint64_t dial_cancel_generation(const EngineCore& engine);
void cancel_dial(EngineCore& engine);

// Whether `call_id` is an outbound call still dialling or ringing.
bool is_dialling_call(EngineCore& engine, std::string_view call_id);

// Marks the call's record muted or unmuted; an unknown call or a refused event changes
// nothing.
void record_call_mute(EngineCore& engine, std::string_view call_id, bool muted, std::uint64_t now);

// Enters an inbound call the host learned of outside SIP, ringing with a local tone;
// "call already exists: <id>" leaves the stored record alone.
std::expected<CallSnapshot, std::string> note_inbound_call(EngineCore& engine, std::string_view call_id,
                                                           std::string_view remote, std::uint64_t now);

// Brings the call table in line with the agent's dialogs, as a snapshot does first,
// then lets `read` look at it under the table's lock (briefly: nothing else is locked).
void read_synced_call_table(EngineCore& engine, const std::function<void(const CallTable&)>& read);

// The call's media session, looked up under the session map's lock (released before
// the session is read); null when the call has none.
std::shared_ptr<media::MediaSession> find_media_session(EngineCore& engine, std::string_view call_id);

// The microphone gain in percent: stored for new calls and given to every running one.
void set_mic_gain(EngineCore& engine, std::uint32_t percent);
std::uint32_t mic_gain(const EngineCore& engine);

// Stores the microphone and speaker the user chose (absent: the system default).
void select_audio_devices(EngineCore& engine, std::optional<std::string> input, std::optional<std::string> output);

// The call history as JSON, and one entry added to it.
std::expected<std::string, std::string> call_history_json(EngineCore& engine);
void record_call_history(EngineCore& engine, account::HistoryEntry entry);

// The voicemail box as JSON, and the service's message list loaded into it.
std::expected<std::string, std::string> voicemail_json(EngineCore& engine);
std::expected<void, std::string> load_voicemail_messages(EngineCore& engine, std::string_view messages_json);

// The report of the last ICE gathering; none before the first.
std::optional<media::IceGatherReport> last_ice_report(const EngineCore& engine);

// Puts TURN settings in the engine's slot, where the next gathering takes them.
void install_turn_config(EngineCore& engine, account::TurnConfig config);

// A live gathering for the lab, with the engine's TURN settings; its report is kept
// as the last one.
std::expected<std::string, std::string> ice_lab_gather(EngineCore& engine, const media::IceLabProbeOptions& options);

// Whether the last network-change recovery has its media running again.
bool last_recovery_resumed_media(EngineCore& engine);

// Whether the agent keeps a dialog that has not ended.
bool has_live_dialog(EngineCore& engine);

// The registration status last published.
std::shared_ptr<const RegistrationStatus> published_registration_status(const EngineCore& engine);

}  // namespace vyn::engine
