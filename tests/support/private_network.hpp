#pragma once

// Moves the calling test process into a network namespace of its own with only the
// loopback interface up (a user namespace makes that possible without privileges). Every
// peer it starts afterwards shares it: nothing can leave the machine, and a program that
// asks for its route to the outside finds none and falls back to 127.0.0.1.

#include <expected>
#include <functional>
#include <string>

namespace vyn::test {

// Call while the process still has one thread (at the start of a test suite); the
// kernel refuses a user namespace to a threaded process. Entering twice is harmless.
// `default_route`: the route to everywhere goes to loopback too, so a program that looks
// for the network (a web view's online state) finds one; what it sends outside still
// never leaves, and an address it finds for the outside is 127.0.0.1.
std::expected<void, std::string> enter_private_network(bool default_route = false);

// The private network of a machine on a LAN: loopback, and a veth pair whose near end
// ("lan0") holds `address`/24 and the default route. Its far end ("lan1") has no address:
// what goes out there reaches no one, so a program's route probe toward the outside
// finds `address` and nothing leaves the namespace. Same rules as enter_private_network.
std::expected<void, std::string> enter_private_network_with_lan(const std::string& address);

// The private network of a machine with two ways to the network its PBX is in (wired and
// Wi-Fi, or a VPN and the LAN): veth pairs "net0" (`first`/24) and "net1" (`second`/24) to a
// far network namespace that holds `far` on its loopback. Both ways route to `far`, "net0"
// preferred; take its address away and traffic to `far` goes over "net1". The far side
// answers from `far` whichever way a datagram came, so a program there sends from the address
// it announces. Peers for the far side are started through in_far_network. Same rules as
// enter_private_network, but entering twice is refused.
struct TwoWayNetwork {
    std::string first;
    std::string second;
    std::string far;
};
std::expected<void, std::string> enter_private_network_with_two_ways(const TwoWayNetwork& plan);

// Runs `work` on the calling thread inside the far side of enter_private_network_with_two_ways,
// then brings the thread back: the programs it starts and the sockets it opens live there.
std::expected<void, std::string> in_far_network(const std::function<void()>& work);

// Takes `address`/`prefix` away from `device` in the calling thread's network, with the routes
// that went out through it when it was the device's last address.
std::expected<void, std::string> remove_address(const std::string& device, const std::string& address,
                                                unsigned char prefix);

}  // namespace vyn::test
