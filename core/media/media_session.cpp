/*
 * Carries one call's media from start to stop. Captured frames enter through offer_capture_frame()
 * and wait in the shared queue for the send task; far-end audio leaves the playout buffer through
 * pull_far_end_frame(). start_media_session() spawns the receive, send and RTCP tasks on the
 * session's strand, and stop_media_session() says goodbye before it aborts them. The tasks hold
 * MediaShared and not the MediaSession, so the session's destructor has to tell them to stop.
 * Pausing and resuming raise a generation number that marks frames captured earlier as out of
 * date.
 */
#include "core/media/media_session.hpp"

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

#include <netinet/in.h>
#include <sys/socket.h>

#include "core/media/audio_send_task.hpp"
#include "core/media/datagram_intake.hpp"
#include "core/media/receive_path.hpp"
#include "core/media/rtcp/rtcp_packets.hpp"
#include "core/media/rtcp/rtcp_task.hpp"
#include "core/media/srtp/srtcp.hpp"

namespace vyn::media {
namespace {

// Gives nothing until a peer has been learned. The values are gathered one after another, not as
// one snapshot of the call.
std::optional<RtcpTickInputs> read_rtcp_inputs(MediaShared& s) {
  const auto peer = s.peer_filter.with([](const MediaPeerFilter& f) { return f.learned_peer; });
  if (!peer) {
    return std::nullopt;
  }
  RtcpTickInputs in;
  in.ssrc = s.local_ssrc;
  in.cname = s.cname;
  // Packets and bytes are read in one visit, so the two totals belong to the same moment.
  s.stats.with([&](const MediaStatsSnapshot& st) {
    in.packets_sent = st.packets_sent;
    in.bytes_sent = st.bytes_sent;
  });
  in.rtp_timestamp = s.rtp_timestamp.load();
  // An RTCP sender report states wall-clock time, while measuring elapsed time needs the monotonic
  // clock, which is never set back.
  in.wall_now = runtime::current_clock().wall_now();
  in.now = runtime::MonotonicClock::now();
  in.remote_ssrc = s.reception.remote_ssrc.load();
  in.highest_sequence = s.reception.highest_sequence.load();
  in.base_sequence = s.reception.base_sequence.load();
  in.received = s.reception.received.load();
  in.last_sr = s.reception.last_sr.load();
  {
    const std::lock_guard lock(s.reception.last_sr_mutex);
    in.last_sr_arrival = s.reception.last_sr_arrival;
  }
  in.jitter = s.reception_jitter.value();
  return in;
}

RtcpTaskPorts rtcp_ports(std::shared_ptr<MediaShared> shared) {
  RtcpTaskPorts ports;
  ports.stop_requested = [shared] { return shared->stop.load(); };
  ports.read_inputs = [shared] { return read_rtcp_inputs(*shared); };
  // Three-valued like the goodbye's protection below: empty when no result came from the contexts,
  // otherwise whether the packet was protected in place.
  ports.protect = [shared](std::vector<std::uint8_t>& packet) -> std::optional<bool> {
    return shared->srtp.with_contexts(
        [&](SrtpContextSet& contexts) { return srtcp_protect(contexts.rtcp_send, packet).has_value(); });
  };
  ports.send = [shared](std::vector<std::uint8_t> packet) -> asio::awaitable<bool> {
    // Peer and socket are looked up for each packet, so a replaced socket is used from the next
    // send on. The shared pointer keeps the socket object alive through this one.
    const auto peer = shared->peer_filter.with(rtcp_destination);
    const auto socket = shared->socket.get();
    if (!peer || !socket) {
      co_return false;
    }
    asio::error_code error;
    socket->send_to(asio::buffer(packet), *peer, 0, error);
    co_return !error;
  };
  ports.count_srtcp_protected = [shared] { shared->stats.with([](MediaStatsSnapshot& s) { s.srtcp_protected += 1; }); };
  ports.count_rtcp_sent = [shared] { shared->stats.with([](MediaStatsSnapshot& s) { s.rtcp_packets_sent += 1; }); };
  return ports;
}

// IP_TOS for an IPv4 socket, IPV6_TCLASS for an IPv6 one; nothing when it cannot be read.
std::optional<std::uint32_t> read_tos(asio::ip::udp::socket& socket, const asio::ip::udp::endpoint& local) {
  int value = 0;
  socklen_t length = sizeof value;
  const int result = local.address().is_v6()
                         ? ::getsockopt(socket.native_handle(), IPPROTO_IPV6, IPV6_TCLASS, &value, &length)
                         : ::getsockopt(socket.native_handle(), IPPROTO_IP, IP_TOS, &value, &length);
  if (result != 0) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

// The goodbye leaves from the session's strand, where the socket is used.
asio::awaitable<void> send_goodbye(std::shared_ptr<MediaShared> shared) {
  MediaShared& s = *shared;
  const auto peer = s.peer_filter.with(rtcp_destination);
  if (!peer) {
    co_return;
  }
  std::vector<std::uint8_t> goodbye = build_rtcp_goodbye(s.local_ssrc);
  const auto protection = s.srtp.with_contexts(
      [&](SrtpContextSet& contexts) { return srtcp_protect(contexts.rtcp_send, goodbye).has_value(); });
  // An empty result sends the goodbye as built, and success sends the protected bytes. A failed
  // protection sends nothing, so a packet meant to be encrypted does not leave in the clear.
  const bool send = !protection || *protection;
  if (protection && *protection) {
    s.stats.with([](MediaStatsSnapshot& st) { st.srtcp_protected += 1; });
  }
  const auto socket = s.socket.get();
  if (send && socket) {
    asio::error_code error;
    socket->send_to(asio::buffer(goodbye), *peer, 0, error);
    if (!error) {
      s.stats.with([](MediaStatsSnapshot& st) { st.rtcp_packets_sent += 1; });
    }
  }
}

// Creates the intake on first use, under the holder's lock, so the receive and send tasks of a
// session share one object whichever asks first.
std::shared_ptr<DatagramIntake> session_intake(MediaSession& session) {
  return session.intake.with([&](std::shared_ptr<DatagramIntake>& intake) {
    if (!intake) {
      intake = std::make_shared<DatagramIntake>(session.executor, session.shared, runtime::MonotonicClock::now());
    }
    return intake;
  });
}

}  // namespace

// The system calls run before the lock is taken, so readers wait only for the swap. The swap
// leaves the old socket in the parameter, and returning it lets the caller choose where it is
// closed. A null socket also clears the facts.
std::shared_ptr<SocketHolder::Socket> SocketHolder::replace(std::shared_ptr<Socket> socket) {
  Facts facts;
  if (socket) {
    request_arrival_stamps(*socket);
    asio::error_code error;
    const auto local = socket->local_endpoint(error);
    if (!error) {
      facts.local = local;
      facts.tos_readback = read_tos(*socket, local);
    }
  }
  const std::unique_lock lock(mutex_);
  facts_ = facts;
  socket_.swap(socket);
  return socket;
}

// The strand keeps the session's tasks and posted handlers from running at the same time, even if
// the given executor has several threads.
MediaSession::MediaSession(asio::any_io_executor executor_in, std::uint32_t playout_target_ms)
    : executor(asio::make_strand(executor_in)), shared(std::make_shared<MediaShared>(playout_target_ms)) {}

// The send task may be parked on the capture queue, and the waiting task holds the shared
// state that holds the queue: without a wake-up the two keep each other alive once the
// session is gone. Nothing can offer a frame to a session that no longer exists.
MediaSession::~MediaSession() {
  if (!shared) return;
  // The flag goes first, so a task woken by either of the next two calls already finds it set.
  shared->stop.store(true);
  shared->capture_queue.close();
  shared->frame_wake.wake();
}

void replace_media_socket(MediaSession& session, std::shared_ptr<asio::ip::udp::socket> socket) {
  auto old = session.shared->socket.replace(std::move(socket));
  auto intake = session.intake.with([](const std::shared_ptr<DatagramIntake>& i) { return i; });
  if (old || intake) {
    // Closing is posted to the strand because the tasks that use the old socket run there. The new
    // socket is already in place by then, and the lambda owns the old one until it has been
    // closed.
    asio::post(session.executor, [old = std::move(old), intake = std::move(intake)] {
      asio::error_code ignored;
      if (old) old->close(ignored);
      // A receive task waiting on the old socket's duplicate turns to the new one.
      if (intake) intake->drop_watch();
    });
  }
}

// Spawns the receive loop alone and does not touch `receive_task_started`; start_media_session()
// sets that flag before calling.
runtime::TaskHandle spawn_media_tasks(const std::shared_ptr<MediaSession>& session) {
  return runtime::spawn(session->executor, media_receive_loop(session->shared, session_intake(*session)));
}

void start_media_session(const std::shared_ptr<MediaSession>& session) {
  // The exchange lets just one of several simultaneous callers go on.
  if (session->started.exchange(true)) {
    return;
  }
  // The capture receiver can be taken once. A start that finds it gone, such as one after a stop,
  // withdraws `started` and spawns nothing.
  if (!session->capture_receiver_available.exchange(false)) {
    session->started.store(false);
    return;
  }
  MediaShared& s = *session->shared;
  const Instant now = runtime::MonotonicClock::now();

  // Takes out the one frame kept from before the start, leaving the slot empty. Its tick of 0 is a
  // placeholder, filled in below when the frame is queued.
  auto pending = session->pending_frame.with([](MediaSession::PendingFrame& p) {
    std::optional<CaptureFrame> frame;
    if (p.samples) {
      frame = CaptureFrame{std::move(*p.samples), p.generation, 0};
      p.samples.reset();
    }
    return frame;
  });
  // A pause or resume since the capture makes the frame stale. Stored at generation 3, it is
  // dropped once a pause and a resume have brought the counter to 5.
  if (pending && pending->generation == s.capture_generation.load()) {
    pending->tick = s.tick_counter.load();
    const bool queued = s.capture_queue.try_send(std::move(*pending)).has_value();
    if (!s.paused.load() && !s.remote_hold.load()) {
      s.stats.with([&](MediaStatsSnapshot& st) {
        st.capture_frames_produced += 1;
        if (!queued) st.capture_frames_dropped += 1;
      });
    }
  }

  // Armed before the tasks below are spawned, so they find the window set from their first step.
  s.peer_filter.with([&](MediaPeerFilter& f) { arm_latch_window(f, now); });

  std::optional<runtime::TaskHandle> receive;
  // The receive loop may already be running; a second one would compete for the same intake.
  if (!session->receive_task_started.exchange(true)) {
    receive = spawn_media_tasks(session);
  }
  runtime::TaskHandle audio = runtime::spawn(session->executor, audio_media_task(session->shared, session_intake(*session)));
  runtime::TaskHandle rtcp = runtime::spawn(session->executor, rtcp_task(rtcp_ports(session->shared)));
  session->task_handles.with([&](std::vector<runtime::TaskHandle>& handles) {
    if (receive) handles.push_back(std::move(*receive));
    handles.push_back(std::move(audio));
    handles.push_back(std::move(rtcp));
  });
}

asio::awaitable<void> stop_media_session(std::shared_ptr<MediaSession> session) {
  MediaShared& s = *session->shared;
  // Awaited before the stop flag is set and the tasks are aborted, so the goodbye is sent while
  // the session is still whole.
  co_await asio::co_spawn(session->executor, send_goodbye(session->shared), asio::use_awaitable);
  s.stop.store(true);
  session->started.store(false);
  session->task_handles.with([](std::vector<runtime::TaskHandle>& handles) {
    for (const runtime::TaskHandle& handle : handles) {
      handle.abort();
    }
    handles.clear();
  });
  s.playout.clear();
  co_return;
}

void set_media_paused(MediaSession& session, bool paused) {
  MediaShared& s = *session.shared;
  // Repeating the current state returns here; otherwise a second pause would raise the generation
  // and reset the meters for nothing.
  if (s.paused.exchange(paused) == paused) {
    return;
  }
  // Frames carry the generation they were captured in, so those still queued from before the
  // change can be told from new ones.
  s.capture_generation.fetch_add(1);
  s.send_level.reset();
  s.receive_level.reset();
  if (paused) {
    s.playout.clear();
    s.reception.excuse_next_gap.store(true);
  } else {
    // Gives the watchdog a fresh time, so a quiet microphone during the pause is not counted
    // against the resumed call.
    s.capture_watchdog.note_capture_activity(runtime::MonotonicClock::now());
  }
}

std::expected<void, std::string> offer_capture_frame(MediaSession& session, std::span<const std::int16_t> samples,
                                                     Instant now) {
  MediaShared& s = *session.shared;
  if (s.stop.load()) {
    return std::unexpected("media session is not running");
  }
  // Counted ahead of the other checks, so the total includes frames that are stored, refused or
  // thrown away because of a pause.
  s.stats.with([](MediaStatsSnapshot& st) { st.capture_frames_offered += 1; });
  s.capture_watchdog.note_capture_activity(now);
  if (!session.started.load()) {
    // Before the start there is a single slot, so each new frame replaces the last and only the
    // newest reaches the queue. The caller still gets success.
    session.pending_frame.with([&](MediaSession::PendingFrame& p) {
      p.generation = s.capture_generation.load();
      p.samples.emplace(samples.begin(), samples.end());
    });
    s.timing_marks.with([&](MediaTimingMarks& m) { MediaTimingMarks::set_once(m.capture_first_frame, now); });
    return {};
  }
  // Checked before the pause, so a paused call without a peer reports an error and not silent
  // acceptance.
  const bool has_peer = s.peer_filter.with([](const MediaPeerFilter& f) { return f.learned_peer.has_value(); });
  if (!has_peer) {
    s.stats.with([](MediaStatsSnapshot& st) { st.capture_frames_refused += 1; });
    return std::unexpected("remote RTP endpoint is not ready");
  }
  // A held call's frames are accepted and thrown away: only the offer is counted.
  if (s.paused.load()) {
    return {};
  }
  // Read once, so produced and dropped are judged by the same state. With a full queue a normal
  // call adds 1 to produced, dropped and refused; one held by the far end adds 1 to refused only.
  const bool receiving = !s.remote_hold.load();
  // The samples are copied because the span belongs to the caller, while the queued frame outlives
  // this call.
  CaptureFrame frame{std::vector<std::int16_t>(samples.begin(), samples.end()), s.capture_generation.load(),
                     s.tick_counter.load()};
  const auto sent = s.capture_queue.try_send(std::move(frame));
  s.stats.with([&](MediaStatsSnapshot& st) {
    if (receiving) {
      st.capture_frames_produced += 1;
      if (!sent) st.capture_frames_dropped += 1;
    }
    if (!sent) st.capture_frames_refused += 1;
  });
  if (!sent) {
    return std::unexpected(std::string("capture frame queue rejected input: ") +
                           (sent.error() == runtime::SendError::full ? "no available capacity" : "channel closed"));
  }
  // Signalled after the frame is queued, so a task that wakes up finds it there.
  s.frame_wake.frame_queued();
  s.timing_marks.with([&](MediaTimingMarks& m) { MediaTimingMarks::set_once(m.capture_first_frame, now); });
  return {};
}

void pull_far_end_frame(MediaSession& session, std::span<float, playout_frame_samples> out, Instant now) {
  MediaShared& s = *session.shared;
  // The buffer is asked during a pause or hold as well; either one sets the same flag, and take()
  // decides what goes into `out`.
  s.playout.take(out, s.paused.load() || s.remote_hold.load(), now);
}

}  // namespace vyn::media
