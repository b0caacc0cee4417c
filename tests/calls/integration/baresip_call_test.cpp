#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/engine/calls/answer.hpp"
#include "core/engine/calls/dial.hpp"
#include "core/engine/calls/hangup.hpp"
#include "core/engine/inbound_poll.hpp"
#include "core/media/local_address.hpp"
#include "core/media/stats/session/session_stats.hpp"
#include "core/runtime/block_on.hpp"
#include "core/runtime/runtime.hpp"
#include "core/sip/transport_connect.hpp"
#include "core/sip/ua/client.hpp"
#include "tests/support/baresip.hpp"
#include "tests/support/engine_against.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_pki.hpp"

// The basic call both ways with baresip as the far end, straight over loopback (no
// proxy): plain RTP over UDP signalling, and SDES-SRTP over TLS signalling (the only
// signalling our policy sends keys over).

namespace vyn::engine {
namespace {

using namespace std::chrono_literals;

struct BaresipCase {
    std::string name;
    std::vector<std::string> our_codecs;
    std::string baresip_codec_module;
    std::string negotiated;  // negotiated_codec_name's word
    bool sdes = false;
};

std::ostream& operator<<(std::ostream& out, const BaresipCase& c) { return out << c.name; }

// A certificate baresip serves its TLS listener with, and the CA we trust it by.
struct BaresipTls {
    test::TempDir dir;
    test::TlsFiles files;
    std::filesystem::path certificate_and_key;
};

std::expected<BaresipTls, std::string> make_baresip_tls() {
    auto dir = test::TempDir::make("baresip-pki");
    if (!dir) return std::unexpected(dir.error());
    auto files = test::make_test_pki(dir->path());
    if (!files) return std::unexpected(files.error());
    // baresip reads its certificate and key from one file.
    auto both = dir->write_file("baresip.pem", test::read_text_file(files->server_cert) +
                                                   test::read_text_file(files->server_key));
    if (!both) return std::unexpected(both.error());
    auto path = *both;
    return BaresipTls{std::move(*dir), std::move(*files), std::move(path)};
}

class BaresipCallTest : public ::testing::TestWithParam<BaresipCase> {
protected:
    void SetUp() override {
        const BaresipCase& c = GetParam();
        test::BaresipOptions options{.codecs = {c.baresip_codec_module}};
        if (c.sdes) {
            auto made = make_baresip_tls();
            ASSERT_TRUE(made) << made.error();
            tls.emplace(std::move(*made));
            options.codecs.push_back("srtp.so");
            options.extra_config = {"sip_certificate\t\t" + tls->certificate_and_key.string()};
            options.extra_account_params = ";mediaenc=srtp-mand";
        }
        auto started = test::Baresip::start(options);
        ASSERT_TRUE(started) << started.error();
        bob.emplace(std::move(*started));

        account::AccountConfig config = test::EngineAgainst::peer_account(bob->sip_port(), c.our_codecs);
        if (c.sdes) {
            // baresip's TLS listener sits one port above its UDP/TCP one.
            config.registrar.port = static_cast<std::uint16_t>(bob->sip_port() + 1);
            config.registrar.transport = account::TransportKind::tls;
            config.media_security = account::MediaSecurityMode::sdes_srtp;
            const sip::FixedCertificateStore trust(
                sip::read_pem_certificates(test::read_text_file(tls->files.ca_cert)));
            auto connected = runtime::block_on(
                rt.executor(), sip::transport_connect({.host = "127.0.0.1",
                                                       .port = config.registrar.port,
                                                       .kind = account::TransportKind::tls,
                                                       .tls_server_name = std::nullopt},
                                                      trust));
            ASSERT_TRUE(connected) << sip::transport_error_text(connected.error());
            us.install(config, std::move(*connected));
        } else {
            us.install(config, us.udp_transport_to(bob->sip_port()));
        }
    }

    // Where baresip reaches us: our transport's own address, over the same connection
    // for TLS (baresip sends on the connection we opened to it).
    std::string our_uri() const {
        const auto local = sip::current_transport(*client)->local_addr();
        std::string uri = "sip:1001@127.0.0.1:" + std::to_string(local.port);
        if (GetParam().sdes) uri += ";transport=tls";
        return uri;
    }

    std::optional<CallSnapshot> call(const std::string& id) const {
        return engine->calls.with([&](const CallTable& t) -> std::optional<CallSnapshot> {
            const auto found = t.find(id);
            if (found == t.end()) return std::nullopt;
            return found->second;
        });
    }

    // Polls the engine for `duration`, failing the test on a poll error.
    void poll_for(std::chrono::milliseconds duration) {
        const auto end = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < end) {
            const auto polled = runtime::block_on(rt.executor(), engine_poll_inbound(engine, 100ms));
            if (!polled) ADD_FAILURE() << polled.error().text();
        }
    }

    // Both directions counted, and the codec is the one configured on both sides.
    void expect_media_both_ways(const std::string& id) {
        const auto session = engine->media_sessions.with(
            [&](auto& map) -> std::shared_ptr<media::MediaSession> {
                const auto found = map.find(id);
                return found == map.end() ? nullptr : found->second;
            });
        ASSERT_TRUE(session) << "no media session for " << id;
        const media::MediaStatsSnapshot stats = media::media_stats_snapshot(*session);
        EXPECT_GT(stats.packets_sent, 20u);
        EXPECT_GT(stats.packets_received, 20u);
        EXPECT_EQ(media::negotiated_codec_name(*session), GetParam().negotiated);
        if (GetParam().sdes) {
            EXPECT_TRUE(session->shared->srtp.installed()) << "media is not keyed";
            EXPECT_GT(stats.srtp_protected, 20u);
            EXPECT_GT(stats.srtp_unprotected, 20u);
        }
        // baresip keeps RTCP on its own port: a round trip is known only once our sender
        // reports reach that port and its report about our stream reaches us. It reports
        // every few seconds; the engine is polled meanwhile (SIP keeps being read).
        bool measured = false;
        const auto limit = std::chrono::steady_clock::now() + 40s;
        while (!measured && std::chrono::steady_clock::now() < limit) {
            const auto polled = runtime::block_on(rt.executor(), engine_poll_inbound(engine, 100ms));
            if (!polled) ADD_FAILURE() << polled.error().text();
            measured = media::media_stats_snapshot(*session).rtt_ms.has_value();
        }
        const media::MediaStatsSnapshot later = media::media_stats_snapshot(*session);
        EXPECT_TRUE(measured) << "no round trip after " << later.rtcp_packets_received << " RTCP packets received";
        EXPECT_GT(later.rtcp_packets_received, 0u);
    }

    std::optional<BaresipTls> tls;
    std::optional<test::Baresip> bob;
    // Declared after the peer: the engine stops before baresip does.
    test::EngineAgainst us;
    runtime::Runtime& rt = us.rt;
    SharedEngine& engine = us.engine;
    std::shared_ptr<sip::SipClient>& client = us.client;
};

TEST_P(BaresipCallTest, WeCallBaresipAndHangUp) {
    const auto dialled = runtime::block_on(rt.executor(), dial_unless_logout(engine, bob->contact_uri()));
    ASSERT_TRUE(dialled) << dialled.error().text();
    const std::string id = *dialled;
    ASSERT_TRUE(bob->wait_event("CALL_ESTABLISHED"));
    EXPECT_EQ(call(id)->state, CallState::active);

    poll_for(1500ms);  // real packets from a real peer
    expect_media_both_ways(id);

    const auto hung_up = runtime::block_on(rt.executor(), engine_hangup(engine, id));
    ASSERT_TRUE(hung_up) << hung_up.error().text();
    EXPECT_EQ(call(id)->state, CallState::ended);
    const auto closed = bob->wait_event("CALL_CLOSED");
    ASSERT_TRUE(closed) << closed.error();
    // The BYE's transaction took baresip's 200 in; a quiet poll still writes the history.
    poll_for(100ms);
    const auto history = engine->history.with([](auto& h) { return h.entries; });
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history.front().direction, account::CallDirection::outbound);
    EXPECT_EQ(history.front().outcome, account::HistoryOutcome::completed);
}

TEST_P(BaresipCallTest, BaresipCallsUsWeAnswerAndItHangsUp) {
    const auto dialling = bob->command("dial", our_uri());
    ASSERT_TRUE(dialling) << dialling.error();
    ASSERT_TRUE(dialling->value("ok", false)) << dialling->dump();

    std::optional<std::string> ringing;
    for (int i = 0; i < 50 && !ringing; ++i) {
        const auto polled = runtime::block_on(rt.executor(), engine_poll_inbound(engine, 100ms));
        ASSERT_TRUE(polled) << polled.error().text();
        ringing = engine->calls.with([](const CallTable& t) -> std::optional<std::string> {
            for (const auto& [id, entry] : t)
                if (entry.direction == CallDirection::inbound && entry.state == CallState::incoming) return id;
            return std::nullopt;
        });
    }
    ASSERT_TRUE(ringing) << "baresip's call did not ring here";
    const std::string id = *ringing;
    const auto answered = runtime::block_on(rt.executor(), engine_answer(engine, id));
    ASSERT_TRUE(answered) << answered.error().text();
    ASSERT_TRUE(bob->wait_event("CALL_ESTABLISHED"));
    EXPECT_EQ(call(id)->state, CallState::active);

    poll_for(1500ms);  // takes the ACK in while media runs
    expect_media_both_ways(id);

    const auto hangup = bob->command("hangup");
    ASSERT_TRUE(hangup) << hangup.error();
    for (int i = 0; i < 50 && call(id) && call(id)->state != CallState::ended; ++i) {
        const auto polled = runtime::block_on(rt.executor(), engine_poll_inbound(engine, 100ms));
        ASSERT_TRUE(polled) << polled.error().text();
    }
    ASSERT_TRUE(call(id));
    EXPECT_EQ(call(id)->state, CallState::ended);
    EXPECT_TRUE(bob->wait_event("CALL_CLOSED"));
    const auto history = engine->history.with([](auto& h) { return h.entries; });
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history.front().direction, account::CallDirection::inbound);
    EXPECT_EQ(history.front().outcome, account::HistoryOutcome::completed);
    EXPECT_NE(history.front().remote.find("bob"), std::string::npos) << history.front().remote;
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, BaresipCallTest,
    ::testing::Values(BaresipCase{"Pcmu", {"PCMU"}, "g711.so", "PCMU"},
                      BaresipCase{"Opus", {"opus"}, "opus.so", "opus"},
                      BaresipCase{"PcmuSdesSrtp", {"PCMU"}, "g711.so", "PCMU", true},
                      BaresipCase{"OpusSdesSrtp", {"opus"}, "opus.so", "opus", true}),
    [](const ::testing::TestParamInfo<BaresipCase>& info) { return info.param.name; });

}  // namespace
}  // namespace vyn::engine
