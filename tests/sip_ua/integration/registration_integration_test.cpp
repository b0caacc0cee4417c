#include <gtest/gtest.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <chrono>
#include <thread>

#include "core/engine/registration/transport_task.hpp"
#include "core/runtime/ascii_text.hpp"
#include "core/runtime/block_on.hpp"
#include "core/runtime/env.hpp"
#include "core/runtime/runtime.hpp"
#include "core/sip/transport_connect.hpp"
#include "core/sip/ua/digest.hpp"
#include "core/sip/ua/registration.hpp"
#include "tests/sip_ua/support/tcp_forwarder.hpp"
#include "tests/sip_ua/support/test_engine_host.hpp"
#include "tests/sip_ua/support/transport_pump.hpp"
#include "tests/sip_ua/support/ua_fixture.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/kamailio.hpp"
#include "tests/support/sipp.hpp"
#include "tests/support/source_tree.hpp"

namespace vyn::test {
namespace {

using namespace std::chrono_literals;
using account::TransportKind;

account::AccountConfig kamailio_account(const Kamailio& kamailio, TransportKind kind,
                                        std::uint16_t port = 0) {
    account::AccountConfig account;
    account.username = "alice";
    account.display_name = "Alice";
    account.realm = kamailio.domain();
    account.ha1 = sip::md5_hex("alice:" + kamailio.domain() + ":alice-secret");
    account.registrar.host = "127.0.0.1";
    account.registrar.port =
        port ? port : (kind == TransportKind::tls ? kamailio.tls_port() : kamailio.sip_port());
    account.registrar.transport = kind;
    account.registrar.registrar_uri = "sip:" + kamailio.domain();
    account.expires_secs = 60;
    account.app_version = "1.0";
    return account;
}

using test::eventually;

std::string contact_port_text(const std::shared_ptr<sip::SipClient>& client) {
    return ":" + std::to_string(sip::current_transport(*client)->local_addr().port);
}

class KamailioRegistration : public ::testing::TestWithParam<TransportKind> {
  protected:
    void SetUp() override {
        auto started = Kamailio::start();
        ASSERT_TRUE(started) << started.error();
        kamailio.emplace(std::move(*started));
        env.set("SSL_CERT_FILE", kamailio->ca_file().string());
    }

    std::optional<Kamailio> kamailio;
    runtime::MapEnv env;
    runtime::ScopedEnv scoped_env{env};
    runtime::Runtime rt{2, "sipua-test"};
};

TEST_P(KamailioRegistration, RegistersThroughDigestRefreshesAndUnregisters) {
    auto host =
        std::make_shared<TestEngineHost>(rt.executor(), kamailio_account(*kamailio, GetParam()));
    runtime::block_on(rt.executor(), host->update_push_token(*host->clone_account_config(), 1));
    ASSERT_TRUE(host->timing().last_registered_at) << kamailio->process().log_tail();
    auto client = host->client();
    auto dump = kamailio->ul_dump();
    ASSERT_TRUE(dump) << dump.error();
    EXPECT_NE(dump->find("sip:alice@"), std::string::npos) << *dump;
    EXPECT_NE(dump->find(contact_port_text(client)), std::string::npos)
        << "Contact carries the local port: " << *dump;

    auto refreshed = runtime::block_on(rt.executor(), sip::register_transaction(client));
    ASSERT_TRUE(refreshed) << sip::register_error_text(refreshed.error());
    EXPECT_EQ(client->granted_expiry.copy(), 60u);

    auto removed = runtime::block_on(rt.executor(), sip::send_unregister(client));
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_EQ(*removed, 200);
    dump = kamailio->ul_dump();
    ASSERT_TRUE(dump);
    EXPECT_EQ(dump->find(contact_port_text(client)), std::string::npos) << *dump;
}

TEST_P(KamailioRegistration, WrongSecretIsAnAuthenticationRefusal) {
    auto account = kamailio_account(*kamailio, GetParam());
    account.ha1 = sip::md5_hex("alice:" + kamailio->domain() + ":wrong");
    auto host = std::make_shared<TestEngineHost>(rt.executor(), account);
    runtime::block_on(rt.executor(), host->update_push_token(account, 1));
    EXPECT_EQ(host->terminal_status(), 401u);
    EXPECT_FALSE(host->timing().last_registered_at);
}

INSTANTIATE_TEST_SUITE_P(Transports, KamailioRegistration,
                         ::testing::Values(TransportKind::udp, TransportKind::tcp,
                                           TransportKind::tls),
                         transport_case_name);

TEST(KamailioProxy, CallThroughTheRegistrarRingsAndCancels) {
    KamailioOptions options;
    options.proxy = true;
    options.tls = false;
    auto kamailio = Kamailio::start(options);
    ASSERT_TRUE(kamailio) << kamailio.error();
    runtime::Runtime rt{2, "sipua-proxy"};
    auto host = std::make_shared<TestEngineHost>(rt.executor(),
                                                 kamailio_account(*kamailio, TransportKind::udp));
    runtime::block_on(rt.executor(), host->update_push_token(*host->clone_account_config(), 1));
    ASSERT_TRUE(host->timing().last_registered_at) << kamailio->process().log_tail();
    auto client = host->client();
    TransportPump pump(rt, client);

    SippRun run;
    run.scenario_file = source_file("tests/integration/sipp/proxy/invite_cancel.xml");
    run.target = "127.0.0.1:" + std::to_string(kamailio->sip_port());
    auto result = run_sipp(run);
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->ok()) << result->summary() << kamailio->process().log_tail();
    const auto dialogs = client->dialogs.copy();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs.begin()->second.state, sip::CallState::ended);
    EXPECT_GE(std::ranges::count_if(
                  dialogs.begin()->second.invite->headers,
                  [](const sip::SipHeader& h) { return vyn::runtime::ascii_iequals(h.name, "Via"); }),
              2)
        << "the INVITE came through the proxy";
}

// sipp as the registrar, offering challenges of several algorithms (the answer takes the
// first challenge we can compute), or as a proxy and a registrar challenging in turn (the
// answer keeps both credentials); the registrar checks them with the password.
struct RegistrarCase {
    const char* scenario;
    std::optional<std::string> error;  // none: the registration is granted
    std::uint32_t granted = 600;       // the expiry we then keep
};

class SippRegistrar : public ::testing::TestWithParam<RegistrarCase> {};

TEST_P(SippRegistrar, AnswersTheFirstChallengeItCan) {
    runtime::Runtime rt{2, "sipua-registrar"};
    auto sipp_port = free_port();
    ASSERT_TRUE(sipp_port) << sipp_port.error();
    SippRun run;
    run.scenario_file =
        source_file(std::string("tests/integration/sipp/registrar/") + GetParam().scenario);
    run.local_port = *sipp_port;
    auto registrar = Sipp::start(run);
    ASSERT_TRUE(registrar) << registrar.error();

    account::AccountConfig account;
    account.username = "alice";
    account.realm = "127.0.0.1";
    account.ha1 = sip::md5_hex("alice:127.0.0.1:alice-secret");
    account.registrar.host = "127.0.0.1";
    account.registrar.port = registrar->port();
    account.registrar.registrar_uri = "sip:127.0.0.1";
    account.expires_secs = 600;
    asio::ip::udp::socket socket(rt.context(),
                                 asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    auto client = sip::build_sip_client(
        rt.executor(), account, nullptr,
        sip::make_datagram_transport(std::move(socket),
                                     sip::SocketAddress{asio::ip::make_address("127.0.0.1"),
                                                        registrar->port()}));
    const auto registered = runtime::block_on(rt.executor(), sip::register_transaction(client));
    auto result = registrar->wait();
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->ok()) << result->summary();
    if (GetParam().error) {
        ASSERT_FALSE(registered);
        EXPECT_EQ(sip::register_error_text(registered.error()), *GetParam().error);
    } else {
        EXPECT_TRUE(registered) << sip::register_error_text(registered.error())
                                << result->messages;
        EXPECT_EQ(client->granted_expiry.copy(), GetParam().granted) << result->messages;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Challenges, SippRegistrar,
    ::testing::Values(RegistrarCase{"sha256_then_md5.xml", std::nullopt},
                      RegistrarCase{"sha256_only.xml", "challenge parse failed"},
                      RegistrarCase{"proxy_then_registrar.xml", std::nullopt},
                      RegistrarCase{"several_bindings.xml", std::nullopt, 45}),
    [](const auto& info) {
        std::string name = info.param.scenario;
        return name.substr(0, name.find('.'));
    });

// The transport task against kamailio, ticked by hand on the injected clock.
class KamailioSchedule : public ::testing::Test {
  protected:
    void SetUp() override {
        auto started = Kamailio::start();
        ASSERT_TRUE(started) << started.error();
        kamailio.emplace(std::move(*started));
        clock.attach(ctx);
    }
    void TearDown() override { clock.detach(ctx); }

    bool run_until(const std::function<bool()>& condition) {
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < until) {
            clock.advance(20ms);
            ctx.restart();
            while (ctx.poll() > 0) {
            }
            if (condition()) return true;
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }
    bool tick() {
        bool done = false;
        asio::co_spawn(ctx, engine::transport_task_tick(host),
                       [&](std::exception_ptr) { done = true; });
        return run_until([&] { return done; });
    }
    void register_over(TransportKind kind) {
        auto account = kamailio_account(*kamailio, kind);
        host = std::make_shared<TestEngineHost>(ctx.get_executor(), account);
        asio::co_spawn(ctx, host->update_push_token(account, 1), asio::detached);
        ASSERT_TRUE(run_until([&] { return host->timing().last_registered_at.has_value(); }))
            << kamailio->process().log_tail();
    }

    std::optional<Kamailio> kamailio;
    runtime::ManualClock clock;
    runtime::ScopedClock installed{clock};
    asio::io_context ctx;
    std::shared_ptr<TestEngineHost> host;
};

TEST_F(KamailioSchedule, TransportTaskRefreshesAtHalfTheExpiry) {
    register_over(TransportKind::udp);
    const auto registered_at = *host->timing().last_registered_at;
    clock.advance(registered_at + 29s - runtime::MonotonicClock::now());
    ASSERT_TRUE(tick());
    EXPECT_EQ(host->timing().refresh_count, 1u);
    clock.advance(registered_at + 30s - runtime::MonotonicClock::now());
    ASSERT_TRUE(tick());
    EXPECT_EQ(host->timing().refresh_count, 2u) << "expiry 60 refreshes after 30 s";
    auto dump = kamailio->ul_dump();
    ASSERT_TRUE(dump);
    EXPECT_NE(dump->find(contact_port_text(host->client())), std::string::npos) << *dump;
}

TEST_F(KamailioSchedule, OwedChangeOfTransportHappensAtTheNextTick) {
    register_over(TransportKind::tcp);
    auto client = host->client();
    const auto before = contact_port_text(client);
    const auto old_transport = sip::current_transport(*client);
    client->reconnect_pending = true;
    ASSERT_TRUE(tick());
    EXPECT_FALSE(client->reconnect_pending.load());
    EXPECT_NE(contact_port_text(client), before);
    EXPECT_NE(sip::current_transport(*client), old_transport);
    EXPECT_EQ(host->timing().refresh_count, 2u);
    // The REGISTER on the new transport lets the old one go: it is still listed with its
    // stop flag set, or its receive loop has already seen the flag and left the list.
    const auto retired = client->retired_transports.copy();
    EXPECT_LE(retired.size(), 1u);
    for (const auto& entry : retired) {
        EXPECT_EQ(entry.transport, old_transport);
        EXPECT_TRUE(entry.stop->load());
    }
    auto dump = kamailio->ul_dump();
    ASSERT_TRUE(dump);
    EXPECT_NE(dump->find(contact_port_text(client)), std::string::npos) << *dump;
}

class KamailioReconnect : public KamailioRegistration {};

TEST_P(KamailioReconnect, DroppedStreamIsReplacedAndRegisteredAgain) {
    TcpForwarder forwarder(GetParam() == TransportKind::tls ? kamailio->tls_port()
                                                            : kamailio->sip_port());
    auto account = kamailio_account(*kamailio, GetParam(), forwarder.port());
    auto host = std::make_shared<TestEngineHost>(rt.executor(), account);
    runtime::block_on(rt.executor(), host->update_push_token(account, 1));
    ASSERT_TRUE(host->timing().last_registered_at) << kamailio->process().log_tail();
    auto client = host->client();
    const auto first_port = contact_port_text(client);
    TransportPump pump(rt, client);
    auto task = runtime::spawn(
        rt.executor(), engine::sip_transport_task(std::weak_ptr<engine::TransportTaskHost>(host)));

    forwarder.drop_all();
    ASSERT_TRUE(eventually([&] { return host->timing().refresh_count >= 2; }, 15s))
        << kamailio->process().log_tail();
    EXPECT_EQ(forwarder.accepted(), 2);
    EXPECT_NE(contact_port_text(client), first_port);
    auto dump = kamailio->ul_dump();
    ASSERT_TRUE(dump);
    EXPECT_NE(dump->find(contact_port_text(client)), std::string::npos) << *dump;
    task.abort();
}

INSTANTIATE_TEST_SUITE_P(Streams, KamailioReconnect,
                         ::testing::Values(TransportKind::tcp, TransportKind::tls),
                         transport_case_name);

}  // namespace
}  // namespace vyn::test
