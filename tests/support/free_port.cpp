#include "tests/support/free_port.hpp"

#include "tests/support/loopback_socket.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <set>

namespace vyn::test {
namespace {

bool bind_to(const PosixSocket& socket, std::uint16_t port) {
    const auto address = loopback_address(port);
    return socket.fd() >= 0 &&
           ::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

// Holds TCP and UDP sockets on `port` for as long as it lives.
bool both_free(std::uint16_t port) {
    PosixSocket tcp(SOCK_STREAM);
    PosixSocket udp(SOCK_DGRAM);
    return bind_to(tcp, port) && bind_to(udp, port);
}

// Outside the kernel's ephemeral range, where every bind to port 0 and every outgoing
// connection on the machine takes its port: a number handed out here stays free until the
// peer binds it (other test processes respect its lease, below). Peers that pick media
// ports of their own (baresip) are given a leased run instead of their default range.
constexpr unsigned kFirst = 20000;
constexpr unsigned kEnd = 32768;
constexpr unsigned kFewest = 4000;

struct PortRange {
    unsigned first;
    unsigned end;
};

// Below the ephemeral range when it leaves room there (the usual 32768-60999), else above
// it; a machine whose ephemeral range spans nearly everything leaves the usual numbers.
PortRange lease_range() {
    unsigned low = kEnd;
    unsigned high = 60999;
    if (std::ifstream file("/proc/sys/net/ipv4/ip_local_port_range"); !(file >> low >> high)) {
        low = kEnd;
        high = 60999;
    }
    if (low >= kFirst + kFewest) return {kFirst, std::min(low, kEnd)};
    if (high + 1 + kFewest <= 65536) return {high + 1, 65536};
    return {kFirst, kEnd};
}

std::mutex handed_out_mutex;
std::set<std::uint16_t> handed_out;

// Test processes run side by side (ctest -j), each picking at random: two of them could
// find the same number free and the slower peer then fails to bind it. A number handed out
// is leased across processes by a lock on its byte of one shared file, held until this
// process ends; the kernel drops the locks of a process that dies. Open-file-description
// locks, so that a peer forked from here and a second descriptor never release them.
class PortLeases {
  public:
    PortLeases() {
        const auto path = "/tmp/vyn-test-ports-" + std::to_string(::getuid()) + ".lock";
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    }
    ~PortLeases() {
        if (fd_ >= 0) ::close(fd_);
    }
    PortLeases(const PortLeases&) = delete;
    PortLeases& operator=(const PortLeases&) = delete;

    // False when another process holds one of the ports. Without the file (a read-only
    // /tmp) every number counts as free here and only the bind checks below remain.
    bool take(std::uint16_t base, int span) const {
        if (fd_ < 0) return true;
        struct flock lock{};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = base;
        lock.l_len = span;
        return ::fcntl(fd_, F_OFD_SETLK, &lock) == 0;
    }

    // Gives back a run taken by take() whose bind check then failed.
    void give_back(std::uint16_t base, int span) const {
        if (fd_ < 0) return;
        struct flock lock{};
        lock.l_type = F_UNLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = base;
        lock.l_len = span;
        (void)::fcntl(fd_, F_OFD_SETLK, &lock);
    }

  private:
    int fd_ = -1;
};

}  // namespace

std::expected<std::uint16_t, std::string> free_port(int span) {
    if (span < 1 || span > 1000) return std::unexpected("free_port: span out of range");
    std::lock_guard lock(handed_out_mutex);
    static std::minstd_rand pick(static_cast<std::uint32_t>(::getpid()) ^
                                 static_cast<std::uint32_t>(std::random_device{}()));
    static const PortRange range = lease_range();
    for (int attempt = 0; attempt < 400; ++attempt) {
        const unsigned base =
            range.first + pick() % (range.end - range.first - static_cast<unsigned>(span));
        bool ok = true;
        for (unsigned port = base; ok && port < base + static_cast<unsigned>(span); ++port) {
            ok = !handed_out.contains(static_cast<std::uint16_t>(port));
        }
        if (!ok) continue;
        static const PortLeases leases;
        if (!leases.take(static_cast<std::uint16_t>(base), span)) continue;
        for (unsigned port = base; ok && port < base + static_cast<unsigned>(span); ++port) {
            ok = both_free(static_cast<std::uint16_t>(port));
        }
        if (!ok) {
            leases.give_back(static_cast<std::uint16_t>(base), span);
            continue;
        }
        for (unsigned port = base; port < base + static_cast<unsigned>(span); ++port) {
            handed_out.insert(static_cast<std::uint16_t>(port));
        }
        return static_cast<std::uint16_t>(base);
    }
    return std::unexpected("free_port: no run of " + std::to_string(span) +
                           " free loopback ports found");
}

}  // namespace vyn::test
