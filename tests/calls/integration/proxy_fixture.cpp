#include "tests/calls/integration/proxy_fixture.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <thread>

#include "core/engine/account_install.hpp"
#include "core/engine/inbound_poll.hpp"
#include "core/engine/registration.hpp"
#include "core/media/media_session.hpp"
#include "core/media/stats/session/session_stats.hpp"
#include "core/runtime/block_on.hpp"
#include "core/sip/ua/digest.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/source_tree.hpp"

namespace vyn::engine::testing {

using namespace std::chrono_literals;

namespace {

std::string scenario_path(const std::string& name) {
    return test::source_file("tests/integration/sipp/calls/" + name).string();
}

}  // namespace

void ProxyCallTest::SetUp() {
    auto started = test::Kamailio::start(
        {.users = {{"alice", "alice-secret"}, {"bob", "bob-secret"}, {"carl", "carl-secret"}},
         .tls = false,
         .proxy = true});
    ASSERT_TRUE(started) << started.error();
    kamailio.emplace(std::move(*started));
}

void ProxyCallTest::TearDown() {
    // Media still running (a test that failed half-way) stops before the runtime does.
    engine.run([](SharedEngine e) -> asio::awaitable<bool> {
        auto sessions = e->media_sessions.with([](auto& map) { return std::exchange(map, {}); });
        for (auto& [id, session] : sessions) co_await media::stop_media_session(session);
        co_return true;
    }(engine.core()));
}

::testing::AssertionResult ProxyCallTest::register_us(std::string transport,
                                                     std::optional<std::uint16_t> registrar_port,
                                                     const std::vector<std::string>& codecs) {
    const std::string ha1 = sip::md5_hex("alice:127.0.0.1:alice-secret");
    const std::string provisioning = fmt::format(
        R"({{"username":"alice","displayName":"Alice","realm":"127.0.0.1","ha1":"{}","registrarHost":"127.0.0.1",)"
        R"("registrarPort":{},"transport":"{}","registrarUri":"sip:127.0.0.1","expiresSecs":600,"codecs":["{}"],)"
        R"("mediaSecurity":"none","mediaSecurityReason":"r","turnRelayAvailable":false}})",
        ha1, registrar_port.value_or(kamailio->sip_port()), transport, fmt::join(codecs, "\",\""));
    if (auto configured = configure_from_json(*engine.core(), provisioning); !configured) {
        return ::testing::AssertionFailure() << "configure: " << configured.error();
    }
    auto registered = engine.run(engine_register(engine.core()));
    if (!registered) return ::testing::AssertionFailure() << "register: " << registered.error().text();
    return ::testing::AssertionSuccess();
}

std::expected<test::Sipp, std::string> ProxyCallTest::start_far_end(
    const std::string& user, const std::string& scenario, std::vector<std::pair<std::string, std::string>> keys) {
    const auto port = test::free_port();
    if (!port) return std::unexpected(port.error());
    const std::string proxy = "127.0.0.1:" + std::to_string(kamailio->sip_port());
    auto registered = test::run_sipp(test::SippRun{
        .scenario_file = test::source_file("tests/harness/register.xml"),
        .target = proxy,
        .local_port = *port,
        .keys = {{"user", user}, {"contact", fmt::format("sip:{}@127.0.0.1:{}", user, *port)}},
        .extra_args = {"-au", user, "-ap", user + "-secret"},
    });
    if (!registered) return std::unexpected(registered.error());
    if (!registered->ok()) return std::unexpected("registering " + user + ": " + registered->summary());
    keys.emplace_back("user", user);
    keys.emplace_back("proxy_port", std::to_string(kamailio->sip_port()));
    return test::Sipp::start(test::SippRun{
        .scenario_file = scenario_path(scenario),
        .timeout = 40s,
        .local_port = *port,
        .keys = std::move(keys),
        .extra_args = {"-rtp_echo"},
    });
}

std::expected<test::Sipp, std::string> ProxyCallTest::start_caller(
    const std::string& scenario, std::vector<std::pair<std::string, std::string>> keys) {
    keys.emplace_back("callee", "alice");
    return test::Sipp::start(test::SippRun{
        .scenario_file = scenario_path(scenario),
        .target = "127.0.0.1:" + std::to_string(kamailio->sip_port()),
        .timeout = 40s,
        .keys = std::move(keys),
        .extra_args = {"-rtp_echo"},
    });
}

bool ProxyCallTest::poll_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        auto polled = engine.run(engine_poll_inbound(engine.core(), 100ms));
        if (!polled) ADD_FAILURE() << "poll: " << polled.error().text();
    }
    return true;
}

void ProxyCallTest::poll_for(std::chrono::milliseconds span) {
    (void)poll_until([] { return false; }, span);
}

std::expected<test::SippResult, std::string> ProxyCallTest::finish_far_end(test::Sipp& far_end) {
    // A far end retransmits an unanswered request for half a minute at most. Logged out,
    // there is nothing left to answer it with.
    if (core()->current_ua()) (void)poll_until([&] { return !far_end.process().running(); }, 40s);
    return far_end.wait();
}

void ProxyCallTest::expect_far_end_done(test::Sipp& far_end) {
    auto result = finish_far_end(far_end);
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->ok()) << result->summary() << result->messages;
}

std::optional<std::string> ProxyCallTest::wait_for_ringing_call(std::chrono::milliseconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (true) {
        auto ringing = engine.core()->calls.with([](const CallTable& table) -> std::optional<std::string> {
            for (const auto& [id, call] : table)
                if (call.state == CallState::ringing) return id;
            return std::nullopt;
        });
        if (ringing || std::chrono::steady_clock::now() >= end) return ringing;
        std::this_thread::sleep_for(20ms);
    }
}

std::optional<CallSnapshot> ProxyCallTest::entry(const std::string& call_id) const {
    return engine.core()->calls.with([&](const CallTable& table) -> std::optional<CallSnapshot> {
        const auto found = table.find(call_id);
        if (found == table.end()) return std::nullopt;
        return found->second;
    });
}

std::optional<std::string> ProxyCallTest::wait_for_inbound_call(std::chrono::milliseconds limit) {
    std::optional<std::string> found;
    (void)poll_until(
        [&] {
            found = engine.core()->calls.with([](const CallTable& table) -> std::optional<std::string> {
                for (const auto& [id, call] : table)
                    if (call.direction == CallDirection::inbound) return id;
                return std::nullopt;
            });
            return found.has_value();
        },
        limit);
    return found;
}

std::vector<account::HistoryEntry> ProxyCallTest::history() const {
    return engine.core()->history.with([](const account::CallHistory& h) {
        return std::vector<account::HistoryEntry>(h.entries.begin(), h.entries.end());
    });
}

std::optional<account::HistoryEntry> ProxyCallTest::history_entry(const std::string& call_id) const {
    for (auto& entry : history())
        if (entry.id == call_id) return entry;
    return std::nullopt;
}

std::optional<MediaCounts> ProxyCallTest::media_counts(const std::string& call_id) const {
    const auto session = engine.core()->media_sessions.with(
        [&](MediaSessionMap& map) -> std::shared_ptr<media::MediaSession> {
            const auto found = map.find(call_id);
            return found == map.end() ? nullptr : found->second;
        });
    if (!session) return std::nullopt;
    const media::MediaStatsSnapshot stats = media::media_stats_snapshot(*session);
    return MediaCounts{stats.packets_sent, stats.packets_received};
}

void ProxyCallTest::expect_media_both_ways(const std::string& call_id) const {
    const auto counts = media_counts(call_id);
    ASSERT_TRUE(counts) << "no media session for " << call_id;
    EXPECT_GT(counts->sent, 0u);
    EXPECT_GT(counts->received, 0u);
}

}  // namespace vyn::engine::testing
