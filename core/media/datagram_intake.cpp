#include "core/media/datagram_intake.hpp"

#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace vyn::media {
namespace {

using namespace std::chrono_literals;

std::optional<runtime::WallTime> kernel_stamp(msghdr& message) {
  for (cmsghdr* control = CMSG_FIRSTHDR(&message); control != nullptr; control = CMSG_NXTHDR(&message, control)) {
    if (control->cmsg_level == SOL_SOCKET && control->cmsg_type == SCM_TIMESTAMPNS) {
      timespec stamp{};
      std::memcpy(&stamp, CMSG_DATA(control), sizeof stamp);
      return runtime::WallTime{std::chrono::duration_cast<runtime::WallTime::duration>(
          std::chrono::seconds(stamp.tv_sec) + std::chrono::nanoseconds(stamp.tv_nsec))};
    }
  }
  return std::nullopt;
}

// One failed receive (an ICMP error reported on the socket, say) must not end the call's
// inbound audio: wait a little and read again.
asio::awaitable<void> pause_a_tick(runtime::Timer& pause) {
  pause.expires_at(runtime::deadline_after(20ms));
  co_await pause.async_wait(asio::use_awaitable);
}

}  // namespace

Instant arrival_instant(runtime::WallTime stamp, runtime::WallTime wall_now, Instant now) noexcept {
  const auto age = std::chrono::duration_cast<runtime::MonotonicClock::duration>(wall_now - stamp);
  return now - std::clamp(age, runtime::MonotonicClock::duration::zero(), max_arrival_age);
}

void request_arrival_stamps(asio::ip::udp::socket& socket) {
  const int on = 1;
  // Without stamps a datagram counts as arriving when it is read: still correct, less exact.
  (void)::setsockopt(socket.native_handle(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
}

DatagramIntake::DatagramIntake(const asio::any_io_executor& executor, std::shared_ptr<MediaShared> shared,
                               Instant start)
    : shared_(std::move(shared)), path_(shared_, start), park_timer_(executor), watch_(executor) {}

asio::awaitable<asio::error_code> DatagramIntake::wait_for_datagram(
    const std::shared_ptr<asio::ip::udp::socket>& socket) {
  asio::error_code error;
  if (watched_ != socket || !watch_.is_open()) {
    drop_watch();
    const auto local = socket->local_endpoint(error);
    if (error) co_return error;
    const int duplicate = ::fcntl(socket->native_handle(), F_DUPFD_CLOEXEC, 0);
    if (duplicate < 0) co_return asio::error_code(errno, asio::system_category());
    watch_.assign(local.protocol(), duplicate, error);
    if (error) {
      ::close(duplicate);
      co_return error;
    }
    watched_ = socket;
  }
  // A zero-length peek completes once a datagram waits, at once when one already does,
  // and takes nothing from the socket.
  co_await watch_.async_receive(asio::mutable_buffer(), asio::socket_base::message_peek,
                                asio::redirect_error(asio::use_awaitable, error));
  co_return error;
}

void DatagramIntake::drop_watch() {
  asio::error_code ignored;
  watch_.close(ignored);
  watched_.reset();
}

void DatagramIntake::tick_starts_reading() {
  tick_reads_ = true;
  drop_watch();
}

int DatagramIntake::receive_batch(asio::ip::udp::socket& socket, std::size_t batch) {
  for (std::size_t i = 0; i < batch; ++i) {
    Slot& slot = slots_[i];
    slot.source = asio::ip::udp::endpoint{};
    slot.part = iovec{slot.buffer.data(), slot.buffer.size()};
    msghdr& message = messages_[i].msg_hdr;
    message = msghdr{};
    message.msg_name = slot.source.data();
    message.msg_namelen = static_cast<socklen_t>(slot.source.capacity());
    message.msg_iov = &slot.part;
    message.msg_iovlen = 1;
    message.msg_control = slot.control.data();
    message.msg_controllen = slot.control.size();
    messages_[i].msg_len = 0;
  }
  return ::recvmmsg(socket.native_handle(), messages_.data(), static_cast<unsigned>(batch), MSG_DONTWAIT, nullptr);
}

void DatagramIntake::handle_batch(std::size_t count, Instant now, std::optional<runtime::WallTime>& wall_now) {
  for (std::size_t i = 0; i < count; ++i) {
    Slot& slot = slots_[i];
    msghdr& message = messages_[i].msg_hdr;
    slot.source.resize(message.msg_namelen);
    Instant arrival = now;
    if (const auto stamp = kernel_stamp(message)) {
      if (!wall_now) wall_now = runtime::current_clock().wall_now();
      arrival = arrival_instant(*stamp, *wall_now, now);
    }
    path_.handle_datagram(std::span<const std::uint8_t>(slot.buffer.data(), messages_[i].msg_len), slot.source,
                          arrival);
  }
}

std::error_code DatagramIntake::read_queued(asio::ip::udp::socket& socket, Instant now) {
  // The wall clock is read once per read, and only when a stamped datagram needs it.
  std::optional<runtime::WallTime> wall_now;
  std::size_t taken = 0;
  while (taken < max_datagrams_per_read) {
    const std::size_t batch = std::min(datagrams_per_call, max_datagrams_per_read - taken);
    const int received = receive_batch(socket, batch);
    if (received < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return {};
      if (errno == EINTR) continue;
      return {errno, std::system_category()};
    }
    handle_batch(static_cast<std::size_t>(received), now, wall_now);
    taken += static_cast<std::size_t>(received);
    // A short batch means the socket is empty, or that an error stopped it after some
    // datagrams: the kernel keeps that error for the next read to report.
    if (static_cast<std::size_t>(received) < batch) return {};
  }
  return {};
}

void DatagramIntake::read_current_socket(Instant now) {
  if (const auto socket = shared_->socket.get()) {
    // An error the socket reports (an ICMP error, say) is reported once; what waits behind
    // it is read at once rather than a tick later.
    if (read_queued(*socket, now)) (void)read_queued(*socket, now);
  }
}

void DatagramIntake::take_batch() {
  taken_.reset();
  const auto socket = shared_->socket.get();
  if (!socket) return;
  TakenBatch batch;
  int received = -1;
  do {
    received = receive_batch(*socket, datagrams_per_call);
  } while (received < 0 && errno == EINTR);
  if (received < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK) batch.error = {errno, std::system_category()};
  } else {
    batch.count = static_cast<std::size_t>(received);
    batch.full = batch.count == datagrams_per_call;
    if (batch.count > 0) batch.wall_at_read = runtime::current_clock().wall_now();
  }
  taken_ = std::move(batch);
}

void DatagramIntake::finish_read(Instant now) {
  if (!taken_) {
    read_current_socket(now);
    return;
  }
  TakenBatch batch = std::move(*taken_);
  taken_.reset();
  if (batch.count > 0) {
    // Ages are counted to the read, before the tick's send, not to this later handling.
    handle_batch(batch.count, now, batch.wall_at_read);
  }
  // A full batch may have left more behind; an error is reported once and what waits
  // behind it read at once, as read_current_socket does.
  if (batch.full || batch.error) read_current_socket(now);
}

void DatagramIntake::tick_stops_reading() {
  tick_reads_ = false;
  // A stopped session's receive task is being aborted anyway.
  if (parked_.load() && !shared_->stop.load()) {
    park_timer_.cancel();
  }
}

asio::awaitable<void> DatagramIntake::park() {
  struct Unpark {
    std::atomic<bool>& parked;
    ~Unpark() { parked.store(false); }
  };
  parked_.store(true);
  const Unpark unpark{parked_};
  park_timer_.expires_at(runtime::MonotonicClock::time_point::max());
  asio::error_code ignored;
  co_await park_timer_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

TickReading::TickReading(std::shared_ptr<DatagramIntake> intake) : intake_(std::move(intake)) {
  if (intake_) intake_->tick_starts_reading();
}

TickReading::~TickReading() {
  if (intake_) intake_->tick_stops_reading();
}

void TickReading::read(Instant now) const {
  if (intake_) intake_->read_current_socket(now);
}

void TickReading::take_batch() const {
  if (intake_) intake_->take_batch();
}

void TickReading::finish_read(Instant now) const {
  if (intake_) intake_->finish_read(now);
}

asio::awaitable<void> media_receive_loop(std::shared_ptr<MediaShared> shared, std::shared_ptr<DatagramIntake> intake) {
  const auto executor = co_await asio::this_coro::executor;
  runtime::Timer pause(executor);
  // Nothing is armed or cancelled per datagram: a wait for a datagram, then every queued
  // one is read. The task's abort ends it; a replaced socket drops the watch on this
  // strand, which ends the wait, and then the new one is read.
  for (;;) {
    if (shared->stop.load()) {
      co_return;
    }
    if (intake->tick_reads()) {
      co_await intake->park();
      continue;
    }
    const auto socket = shared->socket.get();
    if (!socket) {
      intake->drop_watch();
      co_await pause_a_tick(pause);
      continue;
    }
    const asio::error_code error = co_await intake->wait_for_datagram(socket);
    if (error == asio::error::operation_aborted) {
      continue;
    }
    if (error) {
      co_await pause_a_tick(pause);
      continue;
    }
    if (intake->tick_reads()) {
      continue;  // the tick that started meanwhile reads them
    }
    if (intake->read_queued(*socket, runtime::MonotonicClock::now())) {
      co_await pause_a_tick(pause);
    }
  }
}

}  // namespace vyn::media
