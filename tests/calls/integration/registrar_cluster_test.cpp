/*
 * Registers alice by the registrar's host name, then lets sipp call the engine's own socket from
 * chosen loopback addresses, past the proxy, and watches the call table to see which calls get in.
 * The suite's setup has to come before the fixture starts kamailio, so that proxy, engine and sipp
 * share the private network and its hosts file. One script serves every source: it runs to its end
 * if the call rings, and fails while waiting for the 180 if it does not.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "core/engine/account_install.hpp"
#include "core/engine/registration.hpp"
#include "core/sip/ua/client.hpp"
#include "core/sip/ua/digest.hpp"
#include "tests/calls/integration/proxy_fixture.hpp"
#include "tests/support/private_hosts.hpp"
#include "tests/support/private_network.hpp"
#include "tests/support/sipp.hpp"
#include "tests/support/sipp_scenario.hpp"

// A registrar whose name resolves to several addresses (the nodes of a cluster): a new
// call may come from any of them, and from nowhere else. In a network of its own, whose
// hosts file gives the registrar's name 127.0.0.1 (where kamailio listens) and 127.0.0.2.

namespace vyn::engine::testing {
namespace {

using namespace std::chrono_literals;
namespace sipp = test::sipp;

// The .test domain is reserved for testing, so the name cannot clash with a real host.
constexpr const char* kRegistrarName = "pbx.test";

// A node calling alice straight at our Contact, before our answer names a dialog.
constexpr sipp::DialogLines kNodeCalling{.from = "From: \"Node\" <sip:bob@127.0.0.1>;tag=node[call_number]",
                                         .to = "To: <sip:alice@127.0.0.1>"};

// A request of the node's INVITE transaction: the INVITE, its CANCEL or its ACK.
std::string node_sends(std::string_view method, sipp::DialogLines dialog, bool retransmitted = false,
                       std::string_view contact = "") {
    // All three requests carry the same branch, by which a CANCEL, or the ACK to a failure, is
    // matched to its INVITE. [call_number] keeps the branches of separate calls apart. sipp fills
    // in [remote_ip] and [remote_port] from the run's target, which is our Contact's socket.
    return sipp::send_request({.method = method,
                               .retransmitted = retransmitted,
                               .uri = "sip:alice@[remote_ip]:[remote_port]",
                               .branch = "z9hG4bK-node-[call_number]",
                               .rport = true,
                               .dialog = dialog,
                               .contact = contact});
}

// Calls straight to our Contact, and cancels once it rings.
const std::string kCallsThenCancels = sipp::scenario(
    "calls straight to the contact, cancels once ringing",
    node_sends("INVITE", kNodeCalling, true, "<sip:bob@[local_ip]:[local_port]>") +
        "  <recv response=\"100\" optional=\"true\"/>\n  <recv response=\"180\" timeout=\"5000\"/>\n" +
        node_sends("CANCEL", kNodeCalling) + "  <recv response=\"200\"/>\n  <recv response=\"487\"/>\n" +
        node_sends("ACK", {.from = kNodeCalling.from, .to = "[last_To:]"}));

class RegistrarCluster : public ProxyCallTest {
  protected:
    // gtest runs this once, before the SetUp of the first test, and so before any kamailio is
    // started.
    static void SetUpTestSuite() {
        auto entered = test::enter_private_network();
        ASSERT_TRUE(entered) << entered.error();
        // {0} puts the one name on two lines, which is what makes it resolve to two addresses.
        auto hosts = test::use_private_hosts(fmt::format("127.0.0.1 localhost\n127.0.0.1 {0}\n127.0.0.2 {0}\n",
                                                         kRegistrarName));
        ASSERT_TRUE(hosts) << hosts.error();
    }

    // Registers as alice with the registrar named by its host name.
    ::testing::AssertionResult register_by_name() {
        // Only registrarHost carries the name; realm and registrarUri keep the address. The ha1 is
        // the MD5 of user, realm and password joined by colons, so its first two parts must equal
        // the username and realm given here, or the digest would not match. Doubled braces are
        // fmt's escape for a single one.
        const std::string provisioning = fmt::format(
            R"({{"username":"alice","displayName":"Alice","realm":"127.0.0.1","ha1":"{}","registrarHost":"{}",)"
            R"("registrarPort":{},"transport":"udp","registrarUri":"sip:127.0.0.1","expiresSecs":600,"codecs":["pcmu"],)"
            R"("mediaSecurity":"none","mediaSecurityReason":"r","turnRelayAvailable":false}})",
            sip::md5_hex("alice:127.0.0.1:alice-secret"), kRegistrarName, kamailio->sip_port());
        if (auto configured = configure_from_json(*core(), provisioning); !configured)
            return ::testing::AssertionFailure() << "configure: " << configured.error();
        auto registered = run(engine_register(core()));
        if (!registered) return ::testing::AssertionFailure() << "register: " << registered.error().text();
        return ::testing::AssertionSuccess();
    }

    // Counts inbound calls in whatever state, cancelled ones included, so a caller has to compare
    // with an earlier count instead of expecting 0 or 1.
    std::size_t inbound_calls() const {
        return core()->calls.with([](const CallTable& table) {
            return static_cast<std::size_t>(std::ranges::count_if(
                table, [](const auto& entry) { return entry.second.direction == CallDirection::inbound; }));
        });
    }
};

TEST_F(RegistrarCluster, ANewCallRingsFromEveryRegistrarAddressAndFromNoOtherOne) {
    ASSERT_TRUE(register_by_name());
    const auto us = sip::current_transport(*core()->current_ua())->local_addr();
    ASSERT_EQ(sip::current_transport(*core()->current_ua())->peer_addr().address.to_string(), "127.0.0.1");

    struct Case {
        const char* source;
        bool rings;
    };
    const Case cases[] = {{"127.0.0.2", true}, {"127.0.0.3", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const auto before = inbound_calls();
        // The target is our own port rather than the proxy's, and -i sets the address sipp sends
        // from, which is all that differs between the cases.
        auto node = test::Sipp::start(test::SippRun{.scenario_xml = kCallsThenCancels,
                                                    .target = "127.0.0.1:" + std::to_string(us.port),
                                                    .timeout = 15s,
                                                    .extra_args = {"-i", c.source}});
        ASSERT_TRUE(node) << node.error();
        // Returns as soon as the call is in the table. For the refused source nothing ever turns
        // up, so that case takes the full 4 s.
        const bool rang = poll_until([&] { return inbound_calls() > before; }, 4s);
        EXPECT_EQ(rang, c.rings);
        // The engine must go on being polled here: the script still needs our 200 to its CANCEL
        // and our 487 to its INVITE.
        auto result = finish_far_end(*node);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->ok(), c.rings) << result->summary() << result->messages;
    }
}

}  // namespace
}  // namespace vyn::engine::testing
