#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace vyn::test {

// A loopback port number that is free for both UDP and TCP on 127.0.0.1, picked at random
// outside the kernel's ephemeral range. With `span` > 1 the whole run base..base+span-1 is free for both. A number is
// never handed out twice on the machine while the process that took it runs (test
// processes lease their numbers from each other). A program that is no test may still take
// the port before the peer binds it; the peer templates retry with new ports when that happens.
std::expected<std::uint16_t, std::string> free_port(int span = 1);

}  // namespace vyn::test
