#include "desktop/platform/audio_host/pulse/pulse_audio_host.hpp"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

#include "core/runtime/clock.hpp"
#include "core/runtime/standing_depth.hpp"

namespace vyn::platform {

// A threaded main loop with a connected context. Released: the context is
// disconnected under the loop's lock, then the loop's thread is stopped and joined,
// so no callback of it runs afterwards.
class PulseConnection {
  public:
    // `thread_name` names the loop's thread, so that its wake-ups can be told apart.
    static std::expected<std::unique_ptr<PulseConnection>, std::string> open(const std::string& name,
                                                                             const char* thread_name) {
        auto conn = std::unique_ptr<PulseConnection>(new PulseConnection());
        conn->loop_ = pa_threaded_mainloop_new();
        if (!conn->loop_) return std::unexpected("PulseAudio main loop could not be created");
        pa_threaded_mainloop_set_name(conn->loop_, thread_name);
        conn->context_ = pa_context_new(pa_threaded_mainloop_get_api(conn->loop_), name.c_str());
        if (!conn->context_) return std::unexpected("PulseAudio context could not be created");
        // Only the states the opening thread acts on wake it, not each step of the
        // connection on the way.
        pa_context_set_state_callback(
            conn->context_,
            [](pa_context* context, void* loop) {
                const auto state = pa_context_get_state(context);
                if (state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state))
                    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
            },
            conn->loop_);
        if (pa_context_connect(conn->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return std::unexpected(conn->error_text("PulseAudio connection failed"));
        pa_threaded_mainloop_lock(conn->loop_);
        if (pa_threaded_mainloop_start(conn->loop_) < 0) {
            pa_threaded_mainloop_unlock(conn->loop_);
            return std::unexpected("PulseAudio main loop could not be started");
        }
        conn->started_ = true;
        while (true) {
            const auto state = pa_context_get_state(conn->context_);
            if (state == PA_CONTEXT_READY) break;
            if (!PA_CONTEXT_IS_GOOD(state)) {
                auto text = conn->error_text("PulseAudio connection failed");
                pa_threaded_mainloop_unlock(conn->loop_);
                return std::unexpected(std::move(text));
            }
            pa_threaded_mainloop_wait(conn->loop_);
        }
        pa_threaded_mainloop_unlock(conn->loop_);
        return conn;
    }

    ~PulseConnection() {
        if (loop_ && started_) pa_threaded_mainloop_lock(loop_);
        if (context_) {
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        if (loop_ && started_) {
            pa_threaded_mainloop_unlock(loop_);
            pa_threaded_mainloop_stop(loop_);
        }
        if (loop_) pa_threaded_mainloop_free(loop_);
    }
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    pa_threaded_mainloop* loop() const { return loop_; }
    pa_context* context() const { return context_; }

    // Whether the context is still connected: a server that went away or restarted
    // leaves it failed.
    bool ready() const {
        pa_threaded_mainloop_lock(loop_);
        const bool ready = pa_context_get_state(context_) == PA_CONTEXT_READY;
        pa_threaded_mainloop_unlock(loop_);
        return ready;
    }

    std::string error_text(std::string_view what) const {
        return std::string(what) + ": " + pa_strerror(context_ ? pa_context_errno(context_) : PA_ERR_UNKNOWN);
    }

    // Waits (loop lock held) until the operation is done; false when it never ran.
    bool wait(pa_operation* op) const {
        if (!op) return false;
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
        pa_operation_unref(op);
        return true;
    }

  private:
    PulseConnection() = default;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    bool started_ = false;
};

namespace {

// A record stream keeps what its source delivered ahead of the call's pace in the server's
// buffer, up to this much: some sources (network, Bluetooth, a pipe) hand over seconds of
// audio at once and then nothing for as long. Beyond it the server drops the oldest. Of
// that, the stream keeps only what the source's delivery needs (a block to bridge its gaps,
// a piece for an even source): a backlog that stood unused longer than the gaps explain,
// such as a stall's, is dropped, quiet pieces first, so it does not delay the whole call.
constexpr pa_usec_t kRecordHeldUsec = 4'000'000;
// How far ahead of the clock a record piece may be handed on, and how far the pace may
// catch up after the source fell behind it (a late burst is not then sent in a rush).
constexpr pa_usec_t kRecordLeadUsec = 10'000;
constexpr pa_usec_t kRecordCatchUpUsec = 20'000;

// The speaker's buffer. With PA_STREAM_ADJUST_LATENCY the target is the whole way to the
// ear: the server gives the device (tlength - 2 minreq) / 2 of it, 10 ms here, and keeps the
// rest (42 ms) in the stream's queue, which it asks to have refilled once 16 ms are missing;
// the answer is one call frame (20 ms). Each frame written travels as a block of shared
// memory, and the server sends its release back once the device has played it: a message
// of its own that wakes the loop's thread unless it comes with a request. A device that
// plays in cycles of its latency (10 ms) finishes a frame's block on the cycle on which it
// asks for the next frame, 2 ms of the queue past a cycle's end, so both arrive together.
// The 50 ms target with 20 ms requests used before gave 5 ms cycles and 45 ms queued, and
// the two messages came 10 ms apart: two wake-ups a frame. The fill keeps its band, 2 ms
// later: 32-52 ms in all against 30-50 ms, the device's share 10 ms against 5.
constexpr pa_usec_t kPlaybackTargetUsec = 52'000;
constexpr pa_usec_t kPlaybackRequestUsec = 16'000;
constexpr pa_usec_t kCallFrameUsec = 20'000;

// Below about -40 dBFS throughout: audio whose loss no one hears.
bool quiet_piece(std::span<const std::byte> piece, pa_sample_format_t format) {
    const auto all = [&piece]<class T>(auto loud) {
        for (std::size_t at = 0; at + sizeof(T) <= piece.size(); at += sizeof(T)) {
            T x;
            std::memcpy(&x, piece.data() + at, sizeof(T));
            if (loud(x)) return false;
        }
        return true;
    };
    switch (format) {
        case PA_SAMPLE_U8: return all.operator()<std::uint8_t>([](std::uint8_t x) { return std::abs(x - 128) > 1; });
        case PA_SAMPLE_S16NE: return all.operator()<std::int16_t>([](std::int16_t x) { return std::abs(x) > 327; });
        case PA_SAMPLE_S32NE:
            return all.operator()<std::int32_t>([](std::int32_t x) { return x > (327 << 16) || x < -(327 << 16); });
        case PA_SAMPLE_FLOAT32NE: return all.operator()<float>([](float x) { return std::abs(x) >= 0.01f; });
        default: return false;
    }
}

class LoopLock {
  public:
    explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

  private:
    pa_threaded_mainloop* loop_;
};

struct PulseDevice {
    std::string name;  // the PulseAudio name: the key and endpoint id
    std::string description;
    pa_sample_spec spec{};
    bool monitor = false;
    bool active = true;
};

struct PulseSnapshot {
    std::string default_sink;
    std::string default_source;
    std::vector<PulseDevice> sinks;
    std::vector<PulseDevice> sources;
};

template <class Info>
bool ports_active(const Info* info) {
    if (info->n_ports == 0) return true;
    for (std::uint32_t i = 0; i < info->n_ports; ++i)
        if (info->ports[i]->available != PA_PORT_AVAILABLE_NO) return true;
    return false;
}

struct SnapshotRead {
    PulseSnapshot snapshot;
    pa_threaded_mainloop* loop = nullptr;
};

std::expected<PulseSnapshot, std::string> query_snapshot(const PulseConnection& conn) {
    SnapshotRead read;
    read.loop = conn.loop();
    const LoopLock lock(conn.loop());
    pa_context* c = conn.context();
    // The three questions go out together and each callback wakes the waiting thread only
    // once, at its end: the call-audio thread lists the endpoints every two seconds, and
    // each wake-up of it costs a context switch.
    pa_operation* const server = pa_context_get_server_info(
        c,
        [](pa_context*, const pa_server_info* info, void* data) {
            auto* r = static_cast<SnapshotRead*>(data);
            if (info) {
                if (info->default_sink_name) r->snapshot.default_sink = info->default_sink_name;
                if (info->default_source_name) r->snapshot.default_source = info->default_source_name;
            }
            pa_threaded_mainloop_signal(r->loop, 0);
        },
        &read);
    pa_operation* const sinks = pa_context_get_sink_info_list(
        c,
        [](pa_context*, const pa_sink_info* info, int eol, void* data) {
            auto* r = static_cast<SnapshotRead*>(data);
            if (eol == 0 && info) {
                r->snapshot.sinks.push_back({info->name ? info->name : "",
                                             info->description ? info->description : (info->name ? info->name : ""),
                                             info->sample_spec, false, ports_active(info)});
                return;
            }
            pa_threaded_mainloop_signal(r->loop, 0);
        },
        &read);
    pa_operation* const sources = pa_context_get_source_info_list(
        c,
        [](pa_context*, const pa_source_info* info, int eol, void* data) {
            auto* r = static_cast<SnapshotRead*>(data);
            if (eol == 0 && info) {
                r->snapshot.sources.push_back(
                    {info->name ? info->name : "",
                     info->description ? info->description : (info->name ? info->name : ""), info->sample_spec,
                     info->monitor_of_sink != PA_INVALID_INDEX, ports_active(info)});
                return;
            }
            pa_threaded_mainloop_signal(r->loop, 0);
        },
        &read);
    // Every operation is waited for and released, also after one of them failed.
    const bool server_ok = conn.wait(server);
    const bool sinks_ok = conn.wait(sinks);
    const bool sources_ok = conn.wait(sources);
    const bool ok = server_ok && sinks_ok && sources_ok && pa_context_get_state(c) == PA_CONTEXT_READY;
    if (!ok) return std::unexpected(conn.error_text("PulseAudio device listing failed"));
    return std::move(read.snapshot);
}

// Listings share one connection (`slot`, guarded by `mutex`): opening a context
// costs the client about 10 ms of CPU (its shared memory pool is set up and torn down
// each time) against well under 1 ms for the three questions themselves, and the
// call-audio thread lists the endpoints every two seconds. A kept connection whose
// server went away may not have noticed yet: when a listing on it fails, the listing
// is asked once more on a new connection, whose failure stands.
std::expected<PulseSnapshot, std::string> read_snapshot(std::mutex& mutex, std::unique_ptr<PulseConnection>& slot,
                                                        const std::string& app_name) {
    const std::lock_guard lock(mutex);
    while (true) {
        const bool kept = slot && slot->ready();
        if (!kept) {
            slot.reset();
            auto conn = PulseConnection::open(app_name, "pulse-listing");
            if (!conn) return std::unexpected(conn.error());
            slot = std::move(*conn);
        }
        auto snapshot = query_snapshot(*slot);
        if (snapshot) return snapshot;
        slot.reset();
        if (!kept) return snapshot;
    }
}

// The devices of a direction that the backend may choose.
std::vector<const PulseDevice*> choosable(const PulseSnapshot& s, AudioDirection direction) {
    std::vector<const PulseDevice*> out;
    if (direction == AudioDirection::output) {
        for (const auto& d : s.sinks)
            if (d.active) out.push_back(&d);
    } else {
        for (const auto& d : s.sources)
            if (d.active && (!d.monitor || d.name == s.default_source)) out.push_back(&d);
    }
    return out;
}

std::optional<DeviceSampleFormat> format_of(pa_sample_format_t format) {
    switch (format) {
        case PA_SAMPLE_U8: return DeviceSampleFormat::u8;
        case PA_SAMPLE_S16LE:
        case PA_SAMPLE_S16BE:
        case PA_SAMPLE_ALAW:
        case PA_SAMPLE_ULAW: return DeviceSampleFormat::i16;
        case PA_SAMPLE_S32LE:
        case PA_SAMPLE_S32BE:
        case PA_SAMPLE_S24LE:
        case PA_SAMPLE_S24BE:
        case PA_SAMPLE_S24_32LE:
        case PA_SAMPLE_S24_32BE: return DeviceSampleFormat::i32;
        case PA_SAMPLE_FLOAT32LE:
        case PA_SAMPLE_FLOAT32BE: return DeviceSampleFormat::f32;
        default: return std::nullopt;
    }
}

std::optional<pa_sample_format_t> pulse_format(DeviceSampleFormat format) {
    switch (format) {
        case DeviceSampleFormat::u8: return PA_SAMPLE_U8;
        case DeviceSampleFormat::i16: return PA_SAMPLE_S16NE;
        case DeviceSampleFormat::i32: return PA_SAMPLE_S32NE;
        case DeviceSampleFormat::f32: return PA_SAMPLE_FLOAT32NE;
        default: return std::nullopt;
    }
}

class PulseStream final : public HostStream {
  public:
    PulseStream(std::unique_ptr<PulseConnection> conn, AudioDirection direction, StreamDataCallback data,
                StreamErrorCallback error)
        : conn_(std::move(conn)), direction_(direction), data_(std::move(data)), error_(std::move(error)) {}

    ~PulseStream() override {
        if (stream_) {
            const LoopLock lock(conn_->loop());
            if (pace_timer_) pa_threaded_mainloop_get_api(conn_->loop())->time_free(pace_timer_);
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_set_write_callback(stream_, nullptr, nullptr);
            pa_stream_set_read_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
        }
        conn_.reset();  // stops and joins the loop's thread
    }

    std::expected<void, std::string> connect(const HostDevice& device, const pa_sample_spec& samples) {
        const LoopLock lock(conn_->loop());
        stream_ = pa_stream_new(conn_->context(), direction_ == AudioDirection::output ? "speaker" : "microphone",
                                &samples, nullptr);
        if (!stream_) return std::unexpected(conn_->error_text("PulseAudio stream could not be created"));
        frame_bytes_ = pa_frame_size(&samples);
        format_ = samples.format;
        pa_stream_set_state_callback(stream_, &PulseStream::on_state, this);
        const auto bytes_of = [&samples](pa_usec_t usec) {
            return static_cast<std::uint32_t>(pa_usec_to_bytes(usec, &samples));
        };
        // The microphone's fragment is one call frame (20 ms): the server hands over one piece
        // per frame the call sends, and the loop's thread wakes once per frame instead of twice.
        const auto frame_ms = bytes_of(kCallFrameUsec);
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.prebuf = static_cast<std::uint32_t>(-1);
        attr.fragsize = static_cast<std::uint32_t>(-1);
        attr.tlength = static_cast<std::uint32_t>(-1);
        attr.minreq = static_cast<std::uint32_t>(-1);
        // No automatic timing updates: each is a timer and a reply on the loop's thread, at
        // least one every 1.5 s and ten in the 2.5 s after every underrun, while the latency is
        // read only now and then (latency_us asks for it then).
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_DONT_MOVE |
                                                          PA_STREAM_ADJUST_LATENCY);
        int rc = 0;
        if (direction_ == AudioDirection::output) {
            attr.tlength = bytes_of(kPlaybackTargetUsec);
            attr.minreq = bytes_of(kPlaybackRequestUsec);
            write_at_least_ = frame_ms;
            pa_stream_set_write_callback(stream_, &PulseStream::on_write, this);
            rc = pa_stream_connect_playback(stream_, device.key.c_str(), &attr, flags, nullptr, nullptr);
        } else {
            attr.fragsize = frame_ms;
            attr.maxlength = static_cast<std::uint32_t>(pa_usec_to_bytes(kRecordHeldUsec, &samples));
            piece_bytes_ = frame_ms;
            piece_usec_ = pa_bytes_to_usec(frame_ms, &samples);
            standing_.emplace(runtime::StandingDepth::Limits{.keep = frame_ms});
            scratch_.reserve(4 * frame_ms);
            pa_stream_set_read_callback(stream_, &PulseStream::on_read, this);
            rc = pa_stream_connect_record(stream_, device.key.c_str(), &attr, flags);
        }
        if (rc < 0) return std::unexpected(conn_->error_text("PulseAudio stream could not be connected"));
        while (true) {
            const auto state = pa_stream_get_state(stream_);
            if (state == PA_STREAM_READY) break;
            if (!PA_STREAM_IS_GOOD(state))
                return std::unexpected(conn_->error_text("PulseAudio stream could not be connected"));
            pa_threaded_mainloop_wait(conn_->loop());
        }
        ready_ = true;
        return {};
    }

    std::expected<void, std::string> play() override {
        const LoopLock lock(conn_->loop());
        struct Done {
            pa_threaded_mainloop* loop;
            int success = 0;
        } done{conn_->loop()};
        const bool ran = conn_->wait(pa_stream_cork(
            stream_, 0,
            [](pa_stream*, int success, void* data) {
                auto* d = static_cast<Done*>(data);
                d->success = success;
                pa_threaded_mainloop_signal(d->loop, 0);
            },
            &done));
        if (!ran || !done.success) return std::unexpected(conn_->error_text("PulseAudio stream could not be started"));
        return {};
    }

    std::optional<std::uint64_t> latency_us() override {
        const LoopLock lock(conn_->loop());
        struct Done {
            pa_threaded_mainloop* loop;
            int success = 0;
        } done{conn_->loop()};
        const bool ran = conn_->wait(pa_stream_update_timing_info(
            stream_,
            [](pa_stream*, int success, void* data) {
                auto* d = static_cast<Done*>(data);
                d->success = success;
                pa_threaded_mainloop_signal(d->loop, 0);
            },
            &done));
        if (!ran || !done.success) return std::nullopt;
        pa_usec_t usec = 0;
        int negative = 0;
        if (pa_stream_get_latency(stream_, &usec, &negative) < 0) return std::nullopt;
        return negative ? 0 : usec;
    }

  private:
    static void on_state(pa_stream* s, void* data) {
        auto* self = static_cast<PulseStream*>(data);
        const auto state = pa_stream_get_state(s);
        if (state == PA_STREAM_FAILED && self->ready_ && self->error_ && !self->failed_.exchange(true)) {
            const int code = pa_context_errno(self->conn_->context());
            StreamError error;
            if (code == PA_ERR_KILLED || code == PA_ERR_NOENTITY) {
                error.kind = StreamError::Kind::device_not_available;
            } else {
                error.description = pa_strerror(code);
            }
            self->error_(error);
        }
        pa_threaded_mainloop_signal(self->conn_->loop(), 0);
    }

    // Each request is answered with at least one call frame (20 ms), which refills the queue
    // to its target (see kPlaybackTargetUsec). With a 10 ms minimum request (and a 40 ms
    // target overfilled by a 20 ms write) the server still woke this thread every 10 ms, every
    // other time for a request the write before had already covered.
    static void on_write(pa_stream* s, std::size_t bytes, void* data) {
        auto* self = static_cast<PulseStream*>(data);
        void* buffer = nullptr;
        std::size_t size = std::max(bytes, self->write_at_least_);
        if (pa_stream_begin_write(s, &buffer, &size) < 0 || !buffer) return;
        size -= size % self->frame_bytes_;
        self->data_(std::span(static_cast<std::byte*>(buffer), size));
        pa_stream_write(s, buffer, size, nullptr, 0, PA_SEEK_RELATIVE);
    }

    // A source may hand over far less than a fragment at a time (a null sink's monitor
    // sends a few samples per packet, thousands of packets a second), or seconds at once.
    // Either way the audio is handed on one fragment (20 ms) at a time at the pace of the
    // clock, as a sound card delivers: what is not yet due stays in the server's buffer
    // (or, of a chunk taken whole, here), and a timer hands it on when it is.
    static void on_read(pa_stream*, std::size_t, void* data) {
        auto* self = static_cast<PulseStream*>(data);
        self->standing_->note_delivery(runtime::MonotonicClock::now());
        self->drain();
    }

    static void on_pace(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
        static_cast<PulseStream*>(data)->drain();
    }

    // The loop's thread only.
    void drain() {
        const pa_usec_t now = pa_rtclock_now();
        if (!paced_to_ || *paced_to_ + kRecordCatchUpUsec < now) paced_to_ = now - kRecordCatchUpUsec;
        while (*paced_to_ <= now + kRecordLeadUsec) {
            while (scratch_.size() < piece_bytes_) {
                const void* chunk = nullptr;
                std::size_t size = 0;
                if (pa_stream_peek(stream_, &chunk, &size) < 0 || size == 0) break;
                if (chunk) {
                    const auto* from = static_cast<const std::byte*>(chunk);
                    scratch_.insert(scratch_.end(), from, from + size);
                }
                pa_stream_drop(stream_);
            }
            if (scratch_.size() < piece_bytes_) break;
            const std::span piece(scratch_.data(), piece_bytes_);
            if (standing_->should_drop(piece_bytes_, quiet_piece(piece, format_), runtime::MonotonicClock::now())) {
                // Given back: the pace stays, so what follows goes on in its place.
                scratch_.erase(scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(piece_bytes_));
                standing_->note_dropped(piece_bytes_);
                continue;
            }
            data_(piece);
            scratch_.erase(scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(piece_bytes_));
            // The pace runs 1 % ahead of the clock: a source whose clock runs a little fast
            // does not pile its surplus up here, nor the latency it would bring.
            *paced_to_ += piece_usec_ - piece_usec_ / 100;
        }
        // Audio left waiting is handed on when it falls due, whether or not the source
        // delivers again by then.
        const std::size_t readable = pa_stream_readable_size(stream_);
        standing_->note_depth(scratch_.size() + (readable == static_cast<std::size_t>(-1) ? 0 : readable),
                              runtime::MonotonicClock::now());
        const bool waiting = scratch_.size() >= piece_bytes_ || (readable != static_cast<std::size_t>(-1) && readable > 0);
        if (!waiting) {
            if (pace_timer_) pa_threaded_mainloop_get_api(conn_->loop())->time_restart(pace_timer_, nullptr);
            return;
        }
        const pa_usec_t when = *paced_to_ - kRecordLeadUsec;
        if (pace_timer_) {
            pa_context_rttime_restart(conn_->context(), pace_timer_, when);
        } else {
            pace_timer_ = pa_context_rttime_new(conn_->context(), when, &PulseStream::on_pace, this);
        }
    }

    std::unique_ptr<PulseConnection> conn_;
    AudioDirection direction_;
    StreamDataCallback data_;
    StreamErrorCallback error_;
    pa_stream* stream_ = nullptr;
    std::size_t frame_bytes_ = 1;
    pa_sample_format_t format_ = PA_SAMPLE_INVALID;
    std::size_t write_at_least_ = 0;    // playback: bytes written at least at each request
    std::size_t piece_bytes_ = 0;       // record: bytes handed on at a time (20 ms)
    pa_usec_t piece_usec_ = 0;          // record: the time those bytes take
    std::optional<pa_usec_t> paced_to_;  // record: the clock time up to which audio went on; the loop's thread only
    pa_time_event* pace_timer_ = nullptr;  // record: hands on waiting audio; the loop's thread only
    bool ready_ = false;
    std::atomic<bool> failed_{false};
    std::vector<std::byte> scratch_;  // record: gathered bytes; the loop's thread only
    std::optional<runtime::StandingDepth> standing_;  // record: what of the backlog is needed; the loop's thread only
};

}  // namespace

PulseAudioHost::PulseAudioHost(std::string application_name) : application_name_(std::move(application_name)) {}

PulseAudioHost::~PulseAudioHost() = default;

std::optional<HostDevice> PulseAudioHost::default_device(AudioDirection direction) {
    const auto snapshot = read_snapshot(listing_mutex_, listing_, application_name_);
    if (!snapshot) return std::nullopt;
    const auto& wanted = direction == AudioDirection::output ? snapshot->default_sink : snapshot->default_source;
    for (const auto* d : choosable(*snapshot, direction))
        if (d->name == wanted) return HostDevice{d->name, d->description, direction};
    return std::nullopt;
}

std::expected<std::vector<HostDevice>, std::string> PulseAudioHost::devices(AudioDirection direction) {
    const auto snapshot = read_snapshot(listing_mutex_, listing_, application_name_);
    if (!snapshot) return std::unexpected(snapshot.error());
    std::vector<HostDevice> out;
    for (const auto* d : choosable(*snapshot, direction)) out.push_back({d->name, d->description, direction});
    return out;
}

std::expected<DeviceDefaults, std::string> PulseAudioHost::default_config(const HostDevice& device,
                                                                         AudioDirection direction) {
    const auto snapshot = read_snapshot(listing_mutex_, listing_, application_name_);
    if (!snapshot) return std::unexpected(snapshot.error());
    const auto& own = direction == AudioDirection::output ? snapshot->sinks : snapshot->sources;
    const auto& other = direction == AudioDirection::output ? snapshot->sources : snapshot->sinks;
    for (const auto& d : own) {
        if (d.name != device.key) continue;
        const auto format = format_of(d.spec.format);
        if (!format) return std::unexpected("PulseAudio sample format not supported");
        return DeviceDefaults{{static_cast<std::uint16_t>(d.spec.channels), d.spec.rate}, *format};
    }
    for (const auto& d : other)
        if (d.name == device.key) return std::unexpected(std::string(kStreamTypeNotSupported));
    return std::unexpected("The requested device is no longer available. For example, it has been unplugged.");
}

std::expected<std::unique_ptr<HostStream>, std::string> PulseAudioHost::build_stream(
    const HostDevice& device, AudioDirection direction, const DeviceStreamConfig& config, DeviceSampleFormat format,
    StreamDataCallback data, StreamErrorCallback error) {
    const auto sample = pulse_format(format);
    if (!sample) return std::unexpected("PulseAudio sample format not supported");
    pa_sample_spec spec{*sample, config.sample_rate, static_cast<std::uint8_t>(config.channels)};
    if (!pa_sample_spec_valid(&spec)) return std::unexpected("PulseAudio stream configuration not supported");
    auto conn = PulseConnection::open(application_name_,
                                      direction == AudioDirection::output ? "pulse-speaker" : "pulse-mic");
    if (!conn) return std::unexpected(conn.error());
    auto stream = std::make_unique<PulseStream>(std::move(*conn), direction, std::move(data), std::move(error));
    if (auto connected = stream->connect(device, spec); !connected) return std::unexpected(connected.error());
    return stream;
}

std::vector<HostEndpoint> PulseAudioHost::endpoints() {
    const auto snapshot = read_snapshot(listing_mutex_, listing_, application_name_);
    if (!snapshot) return {};
    std::vector<HostEndpoint> out;
    for (const auto direction : {AudioDirection::output, AudioDirection::input}) {
        const auto& wanted = direction == AudioDirection::output ? snapshot->default_sink : snapshot->default_source;
        for (const auto* d : choosable(*snapshot, direction)) {
            const bool is_default = d->name == wanted;
            out.push_back({d->name, d->description, direction == AudioDirection::input, is_default, is_default, false});
        }
    }
    return out;
}

}  // namespace vyn::platform
