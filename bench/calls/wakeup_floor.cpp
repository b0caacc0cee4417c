// The least CPU a caller of our shape can spend on a call on this machine: the threads a
// call keeps awake, each doing only its kernel calls and nothing of ours. A media thread
// wakes every 20 ms, takes what the far end sent and sends one 172-byte datagram (an Opus
// or PCMU packet's size); a device thread wakes every 20 ms and hands a 20 ms frame over
// under a mutex; a polling thread waits 60 ms for a socket nobody writes to, then sleeps
// 60 ms. A far end in a child process (not counted) sends one datagram every 20 ms and
// blocks in a read for ours, so a send pays for waking it as it would for a real callee.
//
// With `opus` after the seconds, the media thread also does a call's codec work and nothing
// else: it decodes each datagram it took at 16 kHz, encodes a 440 Hz tone frame with our
// encoder settings (16 kHz, VoIP, complexity 5, FEC, 10 % loss, 24 kb/s) and sends that; the
// far end sends 880 Hz frames encoded as baresip sends them to us (wideband CELT, 24 kb/s).
// What that adds to the media thread is libopus's time in a call of our shape, cold caches
// after each wake-up included, with nothing of ours around it.
//
// Prints the CPU per 30 s of each thread and of the process, and its switches per second.

#include <netinet/in.h>
#include <opus.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <numbers>
#include <string_view>
#include <vector>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

constexpr long kTickNs = 20'000'000;
constexpr std::size_t kPacket = 172;

double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void advance(timespec& t, long ns) {
    t.tv_nsec += ns;
    while (t.tv_nsec >= 1'000'000'000) {
        t.tv_nsec -= 1'000'000'000;
        ++t.tv_sec;
    }
}

bool before(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// Runs `tick` every 20 ms until `end`, each after an absolute sleep; the thread's CPU seconds.
template <class Tick>
double every_tick(const timespec& end, Tick&& tick) {
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    const double start = thread_cpu_seconds();
    while (before(next, end)) {
        advance(next, kTickNs);
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        tick();
    }
    return thread_cpu_seconds() - start;
}

using Frame = std::array<opus_int16, 320>;

std::vector<Frame> tone_frames(double hz) {
    std::vector<Frame> frames(50);
    for (std::size_t n = 0; n < frames.size(); ++n) {
        for (std::size_t i = 0; i < 320; ++i) {
            frames[n][i] = static_cast<opus_int16>(
                std::lround(12000.0 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(n * 320 + i) / 16000.0)));
        }
    }
    return frames;
}

OpusEncoder* encoder(int application, int complexity, int signal) {
    int error = 0;
    OpusEncoder* e = opus_encoder_create(16000, 1, application, &error);
    if (error != OPUS_OK) {
        std::fprintf(stderr, "opus: %s\n", opus_strerror(error));
        std::exit(1);
    }
    opus_encoder_ctl(e, OPUS_SET_BITRATE(24000));
    opus_encoder_ctl(e, OPUS_SET_COMPLEXITY(complexity));
    opus_encoder_ctl(e, OPUS_SET_SIGNAL(signal));
    return e;
}

// Packets as the far end sends them: 880 Hz, CELT only, wideband.
std::vector<std::vector<unsigned char>> far_end_packets() {
    OpusEncoder* e = encoder(OPUS_APPLICATION_AUDIO, 10, OPUS_SIGNAL_MUSIC);
    opus_encoder_ctl(e, OPUS_SET_MAX_BANDWIDTH(OPUS_BANDWIDTH_WIDEBAND));
    std::vector<std::vector<unsigned char>> packets;
    for (int round = 0; round < 2; ++round) {
        packets.clear();
        for (const Frame& frame : tone_frames(880)) {
            std::vector<unsigned char> packet(400);
            const int length = opus_encode(e, frame.data(), 320, packet.data(), static_cast<opus_int32>(packet.size()));
            packet.resize(static_cast<std::size_t>(std::max(length, 1)));
            packets.push_back(std::move(packet));
        }
    }
    opus_encoder_destroy(e);
    return packets;
}

int bound_udp(sockaddr_in& address) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("socket");
        std::exit(1);
    }
    return fd;
}

// The far end: a thread that sends every 20 ms and one blocked in a read.
[[noreturn]] void far_end(int fd, sockaddr_in ours, int seconds, bool opus) {
    std::thread reader([fd] {
        std::array<char, 2048> buffer{};
        while (::recv(fd, buffer.data(), buffer.size(), 0) >= 0) {
        }
    });
    reader.detach();
    std::vector<std::vector<unsigned char>> packets;
    if (opus) {
        packets = far_end_packets();
        std::fprintf(stderr, "far end's packets: Opus configuration %d\n", packets.front().front() >> 3);
    } else {
        packets.emplace_back(kPacket);
    }
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (int i = 0; i < (seconds + 2) * 50; ++i) {
        advance(next, kTickNs);
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        const auto& packet = packets[static_cast<std::size_t>(i) % packets.size()];
        (void)::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&ours), sizeof ours);
    }
    std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
    const bool opus = argc > 2 && std::string_view(argv[2]) == "opus";
    sockaddr_in ours{};
    sockaddr_in theirs{};
    const int media_fd = bound_udp(ours);
    const int far_fd = bound_udp(theirs);
    sockaddr_in idle{};
    const int idle_fd = bound_udp(idle);

    const pid_t child = ::fork();
    if (child == 0) far_end(far_fd, ours, seconds, opus);
    ::close(far_fd);

    timespec end{};
    clock_gettime(CLOCK_MONOTONIC, &end);
    end.tv_sec += seconds;
    double media_cpu = 0, device_cpu = 0, polling_cpu = 0;
    long media_ticks = 0, packets_in = 0, decoded = 0;

    std::thread media([&] {
        std::array<std::array<char, 2048>, 8> buffers{};
        std::array<iovec, 8> vectors{};
        std::array<mmsghdr, 8> messages{};
        for (std::size_t i = 0; i < buffers.size(); ++i) {
            vectors[i] = {buffers[i].data(), buffers[i].size()};
            messages[i].msg_hdr.msg_iov = &vectors[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        std::array<unsigned char, 400> packet{};
        OpusEncoder* ours_encoder = nullptr;
        OpusDecoder* decoder = nullptr;
        const std::vector<Frame> tone = tone_frames(440);
        if (opus) {
            // The settings of our send path, in its order.
            ours_encoder = encoder(OPUS_APPLICATION_VOIP, 5, OPUS_AUTO);
            opus_encoder_ctl(ours_encoder, OPUS_SET_VBR(1));
            opus_encoder_ctl(ours_encoder, OPUS_SET_INBAND_FEC(1));
            opus_encoder_ctl(ours_encoder, OPUS_SET_DTX(0));
            opus_encoder_ctl(ours_encoder, OPUS_SET_PACKET_LOSS_PERC(10));
            int error = 0;
            decoder = opus_decoder_create(16000, 1, &error);
        }
        Frame speaker{};
        media_cpu = every_tick(end, [&] {
            const int got = ::recvmmsg(media_fd, messages.data(), messages.size(), MSG_DONTWAIT, nullptr);
            if (got > 0) packets_in += got;
            // The codec work comes before the send: the far end that the send wakes then
            // finds nothing of ours left to preempt.
            for (int i = 0; decoder && i < got; ++i) {
                if (opus_decode(decoder, reinterpret_cast<const unsigned char*>(buffers[static_cast<std::size_t>(i)].data()),
                                static_cast<opus_int32>(messages[static_cast<std::size_t>(i)].msg_len), speaker.data(), 320,
                                0) == 320) {
                    ++decoded;
                }
            }
            std::size_t length = kPacket;
            if (ours_encoder) {
                const int encoded = opus_encode(ours_encoder, tone[static_cast<std::size_t>(media_ticks) % tone.size()].data(),
                                                320, packet.data(), static_cast<opus_int32>(packet.size()));
                length = static_cast<std::size_t>(std::max(encoded, 1));
            }
            (void)::sendto(media_fd, packet.data(), length, 0, reinterpret_cast<const sockaddr*>(&theirs),
                           sizeof theirs);
            ++media_ticks;
        });
        if (ours_encoder) opus_encoder_destroy(ours_encoder);
        if (decoder) opus_decoder_destroy(decoder);
    });

    std::mutex frame_lock;
    std::array<std::int16_t, 320> shared_frame{};
    std::thread device([&] {
        std::array<std::int16_t, 320> frame{};
        device_cpu = every_tick(end, [&] {
            frame[0] = static_cast<std::int16_t>(frame[0] + 1);
            std::lock_guard lock(frame_lock);
            shared_frame = frame;
        });
    });

    std::thread polling([&] {
        const double start = thread_cpu_seconds();
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        while (before(now, end)) {
            pollfd entry{idle_fd, POLLIN, 0};
            const timespec budget{0, 60'000'000};
            (void)::ppoll(&entry, 1, &budget, nullptr);
            const timespec pause{0, 60'000'000};
            clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, nullptr);
            clock_gettime(CLOCK_MONOTONIC, &now);
        }
        polling_cpu = thread_cpu_seconds() - start;
    });

    media.join();
    device.join();
    polling.join();
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double process = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    const double per30 = 30.0 / seconds;
    std::printf("seconds %d media_ticks %ld packets_in %ld decoded %ld\n", seconds, media_ticks, packets_in, decoded);
    std::printf("cpu_per_30s media %.3f device %.3f polling %.3f threads %.3f process %.3f\n", media_cpu * per30,
                device_cpu * per30, polling_cpu * per30, (media_cpu + device_cpu + polling_cpu) * per30,
                process * per30);
    std::printf("switches_per_s voluntary %.1f involuntary %.1f\n", static_cast<double>(usage.ru_nvcsw) / seconds,
                static_cast<double>(usage.ru_nivcsw) / seconds);
    return 0;
}
