#pragma once

// Starting the real host in a desktop session, and what a call from its window needs: a
// network of its own, an audio server and a far end registered at the proxy.

#include <chrono>
#include <expected>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/baresip.hpp"
#include "tests/support/build_tree.hpp"
#include "tests/support/desktop_session.hpp"
#include "tests/support/kamailio.hpp"
#include "tests/support/peer_process.hpp"
#include "tests/support/private_network.hpp"
#include "tests/support/pulse_server.hpp"

namespace vyn::test {

// The host and its peers share a network namespace with loopback only, its default route
// included (the web view is online): the host's media address is 127.0.0.1, so baresip,
// whose media socket takes its source address from the destination, sends from the
// address its SDP gives.
class CallInPrivateNetwork : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        auto entered = enter_private_network(true);
        ASSERT_TRUE(entered) << entered.error();
    }
};

// The host in `session` with `env` (the session's own and the test's), its output in
// host.log in the session's folder.
inline std::expected<PeerProcess, std::string> spawn_host(const DesktopSession& session,
                                                          std::vector<std::pair<std::string, std::string>> env) {
    return PeerProcess::spawn({.name = "vyn-softphone",
                               .argv = {build_tree_file(VYN_SOFTPHONE_BINARY).string()},
                               .work_dir = session.root(),
                               .log_file = session.root() / "host.log",
                               .env = std::move(env)});
}

// Our speaker is a null sink and our microphone its monitor: a call's audio starts without
// a sound card.
inline std::expected<PulseServer, std::string> start_null_sink_pulse() {
    return PulseServer::start({"load-module module-null-sink sink_name=spk rate=48000", "set-default-sink spk",
                               "set-default-source spk.monitor"});
}

// baresip as `user` ("<user>-secret"), registered at `proxy`.
inline std::expected<Baresip, std::string> start_registered_baresip(const Kamailio& proxy, const std::string& user) {
    using namespace std::chrono_literals;
    auto far_end = Baresip::start(
        {.user = user, .registrar = "127.0.0.1:" + std::to_string(proxy.sip_port()), .password = user + "-secret"});
    if (!far_end) return far_end;
    if (!far_end->wait_event("REGISTER_OK", 15s)) return std::unexpected(std::string("baresip did not register"));
    return far_end;
}

// The host running the page's test `script`, with `extra` beside the session's environment.
inline std::expected<PeerProcess, std::string> spawn_script_host(
    const DesktopSession& session, std::string_view script, std::vector<std::pair<std::string, std::string>> extra = {}) {
    std::ofstream(session.root() / "script.js") << script;
    auto env = session.env();
    env.emplace_back("VYN_TEST_SCRIPT", (session.root() / "script.js").string());
    env.insert(env.end(), extra.begin(), extra.end());
    return spawn_host(session, std::move(env));
}

// The host in English running the page's test `script`, its audio through `pulse`.
inline std::expected<PeerProcess, std::string> spawn_call_host(const DesktopSession& session, std::string_view script,
                                                               const PulseServer& pulse) {
    return spawn_script_host(session, script,
                             {{"LANGUAGE", "en"},
                              {"LANG", "C.UTF-8"},
                              {"SOFTPHONE_AUDIO_HOST", "pulse"},
                              {"PULSE_SERVER", pulse.server()}});
}

}  // namespace vyn::test
