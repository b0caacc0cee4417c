#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <string>

#include "tests/support/owned_fd.hpp"

namespace vyn::test {

// Loopback port numbers leased from the processes that share one lock file: a number
// handed out is never handed out again while the process that took it runs, and a run is
// handed out only when every number in it also binds on TCP and UDP.
class PortLeases {
  public:
    // Without the file (a read-only /tmp) every number counts as unleased and only the
    // bind checks remain.
    explicit PortLeases(const std::filesystem::path& lock_file);

    // The first number of a run of `span` free ones. When none is found, the error counts
    // what refused the candidates, so that a failure names who held the numbers.
    std::expected<std::uint16_t, std::string> take(int span);

  private:
    OwnedFd fd_;
    std::mutex mutex_;
    std::set<std::uint16_t> handed_out_;
    std::minstd_rand pick_;
};

// A loopback port number that is free for both UDP and TCP on 127.0.0.1, picked at random
// outside the kernel's ephemeral range. With `span` > 1 the whole run base..base+span-1 is free for both. A number is
// never handed out twice on the machine while the process that took it runs (test
// processes lease their numbers from each other). A program that is no test may still take
// the port before the peer binds it; the peer templates retry with new ports when that happens.
std::expected<std::uint16_t, std::string> free_port(int span = 1);

}  // namespace vyn::test
