#pragma once

// Reading the RTP socket. While the send task ticks, its tick reads every datagram queued
// since the last one before it encodes, so one wake-up per 20 ms serves both directions;
// the receive task then waits parked and reads only while no tick runs (early media, a
// send task that has ended). The socket itself belongs to a context nobody runs
// (unpolled_socket_context.hpp), so an arrival wakes nobody; the receive task waits on a
// duplicate of its descriptor, registered with the running context only while it waits.
// Each datagram keeps its own arrival instant, taken from the kernel's receive stamp, so
// jitter, latching and playout see when it came, not when it was read.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>

#include <sys/socket.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <system_error>

#include "core/media/media_session.hpp"
#include "core/media/receive_path.hpp"
#include "core/runtime/clock.hpp"

namespace vyn::media {

// The most datagrams one read takes, so a flood cannot hold the send tick; the rest
// wait in the socket for the next read.
inline constexpr std::size_t max_datagrams_per_read = 128;

// The datagrams one kernel call takes: a tick usually finds one or two, so a single call
// empties the socket, and fewer than this many taken tells it is empty without a further
// call that finds nothing.
inline constexpr std::size_t datagrams_per_call = 8;

// A datagram whose stamp lies further back than this is taken to have arrived this long
// ago (the wall clock was stepped meanwhile).
inline constexpr runtime::MonotonicClock::duration max_arrival_age = std::chrono::milliseconds(500);

// The monotonic instant of a datagram stamped `stamp` on the wall clock: now less its age
// (wall_now - stamp), the age clamped to 0..max_arrival_age.
Instant arrival_instant(runtime::WallTime stamp, runtime::WallTime wall_now, Instant now) noexcept;

// Asks the kernel to stamp each datagram the socket receives; done for every socket the
// session installs.
void request_arrival_stamps(asio::ip::udp::socket& socket);

// Shared by the receive task and the send task of one session; used on the session's
// strand only.
class DatagramIntake {
 public:
  DatagramIntake(const asio::any_io_executor& executor, std::shared_ptr<MediaShared> shared, Instant start);

  // Reads every queued datagram (up to max_datagrams_per_read) without waiting and hands
  // each to the receive path with its arrival instant (`now`, the read's own instant, for
  // one without a stamp). Returns the error that stopped the reading, none when the
  // socket was emptied or the limit reached.
  std::error_code read_queued(asio::ip::udp::socket& socket, Instant now);
  // Reads the session's current socket, if it has one.
  void read_current_socket(Instant now);
  // The same read in two halves, for a tick that sends between them: the first takes one
  // batch out of the current socket (one kernel call, no decoding); the second hands that
  // batch to the receive path and reads whatever is left as read_current_socket does.
  void take_batch();
  void finish_read(Instant now);

  // The receive task's wait until a datagram waits in `socket`; returns the wait's error
  // (operation_aborted when the watch was dropped).
  asio::awaitable<asio::error_code> wait_for_datagram(const std::shared_ptr<asio::ip::udp::socket>& socket);
  // Ends that wait and unregisters the duplicate descriptor: the tick takes over, or the
  // socket is replaced.
  void drop_watch();

  // The send task reads from its first tick to its end; the receive task parks meanwhile.
  void tick_starts_reading();
  void tick_stops_reading();
  bool tick_reads() const noexcept { return tick_reads_; }
  bool receive_task_parked() const noexcept { return parked_.load(); }

  // The receive task's wait while the tick reads; the end of the tick's reading ends it.
  asio::awaitable<void> park();

 private:
  std::shared_ptr<MediaShared> shared_;
  ReceivePath path_;
  runtime::Timer park_timer_;
  asio::ip::udp::socket watch_;
  std::shared_ptr<asio::ip::udp::socket> watched_;
  bool tick_reads_ = false;
  std::atomic<bool> parked_{false};  // read by tests from other threads
  // One kernel call's worth of datagrams into the slots; the count taken, or the error.
  int receive_batch(asio::ip::udp::socket& socket, std::size_t batch);
  void handle_batch(std::size_t count, Instant now, std::optional<runtime::WallTime>& wall_now);
  // What take_batch left for finish_read.
  struct TakenBatch {
    std::size_t count = 0;
    bool full = false;
    std::error_code error;
    // The wall clock at the read: each datagram's age is counted to it.
    std::optional<runtime::WallTime> wall_at_read;
  };
  std::optional<TakenBatch> taken_;
  struct Slot {
    std::array<std::uint8_t, receive_buffer_size> buffer{};
    alignas(std::max_align_t) std::array<std::byte, 64> control{};
    asio::ip::udp::endpoint source;
    iovec part{};
  };
  std::array<Slot, datagrams_per_call> slots_{};
  std::array<mmsghdr, datagrams_per_call> messages_{};
};

// The send task's claim on reading, held for the task's lifetime.
class TickReading {
 public:
  explicit TickReading(std::shared_ptr<DatagramIntake> intake);
  ~TickReading();
  TickReading(const TickReading&) = delete;
  TickReading& operator=(const TickReading&) = delete;

  // Reads what the socket holds; nothing without an intake.
  void read(Instant now) const;
  // The same in two halves (DatagramIntake::take_batch and finish_read).
  void take_batch() const;
  void finish_read(Instant now) const;

 private:
  std::shared_ptr<DatagramIntake> intake_;
};

// The receive task: reads while no send tick does, and parks while one does.
asio::awaitable<void> media_receive_loop(std::shared_ptr<MediaShared> shared, std::shared_ptr<DatagramIntake> intake);

}  // namespace vyn::media
