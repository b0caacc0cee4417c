#include "tests/support/free_port.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <system_error>

#include "tests/support/loopback_socket.hpp"

namespace vyn::test {
namespace {

// 0 when `port` binds on `type`, else the errno that refused it.
int bind_error(int type, std::uint16_t port) {
    const PosixSocket socket(type);
    if (socket.fd() < 0) return errno;
    const auto address = loopback_address(port);
    if (::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return errno;
    return 0;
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

flock lock_of(short type, unsigned base, int span) {
    flock lock{};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = base;
    lock.l_len = span;
    return lock;
}

std::string command_line(const std::string& pid) {
    std::ifstream file("/proc/" + pid + "/cmdline");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::replace(text.begin(), text.end(), '\0', ' ');
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text.empty() ? "gone" : text;
}

// Who holds the numbers of `range` in the lock file: every process with a descriptor of it
// (a child that inherited one holds its parent's leases after the parent ends) and how many
// numbers the locks on that descriptor cover.
std::string lease_holders(int fd, const PortRange& range) {
    struct stat ours{};
    if (::fstat(fd, &ours) != 0) return "";
    const std::string inode = ":" + std::to_string(ours.st_ino) + " ";
    std::string text;
    // Processes come and go while this reads: a folder that vanishes ends its loop quietly.
    using Entries = std::filesystem::directory_iterator;
    std::error_code error;
    for (Entries process("/proc", error), done; !error && process != done; process.increment(error)) {
        const auto name = process->path().filename().string();
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name.front()))) continue;
        std::error_code fd_error;
        for (Entries link(process->path() / "fd", fd_error); !fd_error && link != done; link.increment(fd_error)) {
            struct stat target{};
            if (::stat(link->path().c_str(), &target) != 0 || target.st_dev != ours.st_dev ||
                target.st_ino != ours.st_ino) {
                continue;
            }
            unsigned held = 0;
            std::ifstream info(process->path() / "fdinfo" / link->path().filename());
            for (std::string line; std::getline(info, line);) {
                const auto at = line.find(inode);
                if (!line.starts_with("lock:") || at == std::string::npos) continue;
                unsigned long start = 0;
                unsigned long end = 0;
                if (!(std::istringstream(line.substr(at + inode.size())) >> start >> end)) continue;
                const unsigned long first = std::max<unsigned long>(start, range.first);
                const unsigned long last = std::min<unsigned long>(end, range.end - 1);
                if (first <= last) held += static_cast<unsigned>(last - first + 1);
            }
            if (held == 0) continue;
            const bool self = name == std::to_string(::getpid());
            text += (text.empty() ? "" : "; ") + std::to_string(held) + " by pid " + name + " (" +
                    (self ? "this process" : command_line(name)) + ")";
        }
    }
    return text;
}

}  // namespace

// Test processes run side by side (ctest -j), each picking at random: two of them could
// find the same number free and the slower peer then fails to bind it. A number handed out
// is leased across processes by a lock on its byte of one shared file, held until this
// process ends; the kernel drops the locks of a process that dies. Open-file-description
// locks, so that a peer forked from here and a second descriptor never release them.
PortLeases::PortLeases(const std::filesystem::path& lock_file)
    : fd_(::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)),
      pick_(static_cast<std::uint32_t>(::getpid()) ^ static_cast<std::uint32_t>(std::random_device{}())) {}

std::expected<std::uint16_t, std::string> PortLeases::take(int span) {
    if (span < 1 || span > 1000) return std::unexpected("free_port: span out of range");
    static const PortRange range = lease_range();
    const auto width = static_cast<unsigned>(span);
    std::lock_guard lock(mutex_);
    // Every base in turn from a random one: the numbers leased around the machine are
    // scattered, and a long run may fit only in a few gaps that random draws would miss.
    const unsigned bases = range.end - range.first - width + 1;
    const unsigned start = pick_() % bases;
    unsigned taken_here = 0;
    unsigned leased = 0;
    std::map<std::string, unsigned> refused;
    for (unsigned step = 0; step < bases; ++step) {
        const unsigned base = range.first + (start + step) % bases;
        bool ours = false;
        for (unsigned port = base; !ours && port < base + width; ++port) {
            ours = handed_out_.contains(static_cast<std::uint16_t>(port));
        }
        if (ours) {
            ++taken_here;
            continue;
        }
        if (fd_.get() >= 0) {
            auto lease = lock_of(F_WRLCK, base, span);
            if (::fcntl(fd_.get(), F_OFD_SETLK, &lease) != 0) {
                ++leased;
                continue;
            }
        }
        std::string refusal;
        for (unsigned port = base; refusal.empty() && port < base + width; ++port) {
            for (const auto& [type, name] : {std::pair{SOCK_STREAM, "TCP"}, std::pair{SOCK_DGRAM, "UDP"}}) {
                if (const int error = bind_error(type, static_cast<std::uint16_t>(port)); error != 0) {
                    refusal = std::string(name) + " " + std::strerror(error);
                    break;
                }
            }
        }
        if (!refusal.empty()) {
            ++refused[refusal];
            if (fd_.get() >= 0) {
                auto release = lock_of(F_UNLCK, base, span);
                (void)::fcntl(fd_.get(), F_OFD_SETLK, &release);
            }
            continue;
        }
        for (unsigned port = base; port < base + width; ++port) {
            handed_out_.insert(static_cast<std::uint16_t>(port));
        }
        return static_cast<std::uint16_t>(base);
    }
    std::string text = "free_port: no run of " + std::to_string(span) + " free loopback ports found in " +
                       std::to_string(range.first) + "-" + std::to_string(range.end - 1) + " (" +
                       std::to_string(bases) + " runs tried: " + std::to_string(taken_here) +
                       " overlapping numbers taken in this process, " + std::to_string(leased) +
                       " overlapping numbers leased by another process";
    for (const auto& [why, count] : refused) text += ", " + std::to_string(count) + " refused by bind: " + why;
    text += ")";
    if (leased > 0 && fd_.get() >= 0) {
        if (auto holders = lease_holders(fd_.get(), range); !holders.empty()) text += "; leases held: " + holders;
    }
    return std::unexpected(text);
}

std::expected<std::uint16_t, std::string> free_port(int span) {
    static PortLeases machine("/tmp/vyn-test-ports-" + std::to_string(::getuid()) + ".lock");
    return machine.take(span);
}

}  // namespace vyn::test
