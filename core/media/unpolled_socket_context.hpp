#pragma once

// The context a call's RTP sockets are opened on. Nothing runs it, so a datagram's arrival
// wakes no thread: the send tick reads the socket when it runs anyway, and sends on it
// with send-to, which completes at once. A receive that has to wait (no tick running)
// waits on a duplicate of the socket's descriptor registered with the running context,
// for as long as it waits (DatagramIntake).

#include <asio/io_context.hpp>

namespace vyn::media {

// Lives until the process ends, so a socket closed at the very end still finds it.
asio::io_context& unpolled_socket_context();

}  // namespace vyn::media
