#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "core/runtime/runtime.hpp"
#include "core/sip/header_lookup.hpp"
#include "core/sip/message_parse.hpp"
#include "core/sip/transport_connect.hpp"
#include "core/sip/ua/header_readers.hpp"
#include "tests/sip_ua/support/transport_pump.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/sipp.hpp"
#include "tests/support/source_tree.hpp"

// Every sipp scenario under tests/integration/sipp/ua/ plays the far end against the
// user agent alone (no engine): a new scenario file is a new test, with no new code.
// Besides sipp's own checks, every run must keep two promises: each call's responses to
// INVITE carry one To tag, and no Call-ID ever makes two calls.

namespace vyn::test {
namespace {

std::vector<std::string> scenario_names() {
    std::vector<std::string> names;
    for (const auto& entry :
         std::filesystem::directory_iterator(source_file("tests/integration/sipp/ua")))
        if (entry.path().extension() == ".xml") names.push_back(entry.path().stem().string());
    std::ranges::sort(names);
    return names;
}

// The SIP messages sipp logged as received.
std::vector<sip::SipMessage> received_messages(const std::string& log) {
    std::vector<sip::SipMessage> messages;
    const std::string marker = "message received";
    std::size_t at = 0;
    while ((at = log.find(marker, at)) != std::string::npos) {
        const auto start = log.find("\n\n", at);
        if (start == std::string::npos) break;
        auto end = log.find("\n-----------------------------------------------", start);
        auto text =
            log.substr(start + 2, end == std::string::npos ? std::string::npos : end - start - 2);
        if (auto parsed = sip::parse_sip_message(text)) messages.push_back(std::move(*parsed));
        at = start;
    }
    return messages;
}

class UaScenario : public ::testing::TestWithParam<std::string> {};

TEST_P(UaScenario, Plays) {
    runtime::Runtime rt{2, "sipua-sipp"};
    auto sipp_port = free_port();
    ASSERT_TRUE(sipp_port) << sipp_port.error();
    asio::ip::udp::socket socket(rt.context(),
                                 asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const auto ua_port = socket.local_endpoint().port();
    auto transport = sip::make_datagram_transport(
        std::move(socket), sip::SocketAddress{asio::ip::make_address("127.0.0.1"), *sipp_port});
    account::AccountConfig account;
    account.username = "alice";
    account.realm = "127.0.0.1";
    account.registrar.host = "127.0.0.1";
    account.registrar.port = *sipp_port;
    account.registrar.registrar_uri = "sip:127.0.0.1";
    account.expires_secs = 600;
    auto client = sip::build_sip_client(rt.executor(), account, nullptr, std::move(transport));
    TransportPump pump(rt, client);

    SippRun run;
    run.scenario_file = source_file("tests/integration/sipp/ua/" + GetParam() + ".xml");
    run.target = "127.0.0.1:" + std::to_string(ua_port);
    run.local_port = *sipp_port;
    auto result = run_sipp(run);
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->ok()) << result->summary();

    const auto received = received_messages(result->messages);
    EXPECT_FALSE(received.empty()) << "sipp's message log did not read";
    std::map<std::string, std::set<std::string>> invite_tags;
    for (const auto& message : received) {
        const auto cseq = sip::parse_cseq(message.headers);
        if (!message.response() || !cseq || cseq->method != "INVITE") continue;
        const auto to = sip::find_header(message.headers, "To");
        const auto tag = to ? sip::tag_param(*to) : std::nullopt;
        invite_tags[std::string(sip::sip_call_id(message.headers).value_or(""))].insert(
            tag.value_or("(none)"));
    }
    for (const auto& [call_id, tags] : invite_tags)
        EXPECT_EQ(tags.size(), 1u) << call_id << "\n" << result->messages;
    std::map<std::string, int> calls;
    for (const auto& [key, dialog] : client->dialogs.copy()) ++calls[dialog.call_id];
    for (const auto& [call_id, count] : calls) EXPECT_EQ(count, 1) << call_id;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, UaScenario, ::testing::ValuesIn(scenario_names()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace vyn::test
