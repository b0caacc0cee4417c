#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "core/engine/calls/answer.hpp"
#include "core/engine/calls/hangup.hpp"
#include "tests/calls/integration/far_end_rtp.hpp"
#include "tests/calls/integration/proxy_fixture.hpp"

// The call our side places for a far end's blind transfer, with no microphone frames at
// all: it must send silence at the packet rate of any other call, read at the transfer
// target's media port.

namespace vyn::engine::testing {
namespace {

using namespace std::chrono_literals;

TEST_F(ProxyCallTest, TheCallMadeForAnIncomingBlindTransferSendsSilenceAtFiftyPacketsASecond) {
    ASSERT_TRUE(register_us());
    auto rtp = FarEndRtp::start(FarEndRtp::Reply::echo);
    ASSERT_TRUE(rtp) << rtp.error();
    auto target = start_far_end("carl", "uas_answers_transfer.xml", {{"rtp_port", std::to_string((*rtp)->port())}});
    ASSERT_TRUE(target) << target.error();
    auto transferor = start_caller("uac_blind_transfers_us.xml");
    ASSERT_TRUE(transferor) << transferor.error();

    const std::optional<std::string> first = wait_for_inbound_call(10s);
    ASSERT_TRUE(first);
    const auto answered = run(engine_answer(core(), *first));
    ASSERT_TRUE(answered) << answered.error().text();

    std::optional<std::string> transferred;
    ASSERT_TRUE(poll_until(
        [&] {
            transferred = core()->calls.with([&](const CallTable& table) -> std::optional<std::string> {
                for (const auto& [id, call] : table)
                    if (id != *first && call.state == CallState::active) return id;
                return std::nullopt;
            });
            return transferred.has_value();
        },
        15s));

    poll_for(500ms);
    const auto from = std::chrono::steady_clock::now();
    poll_for(2000ms);
    const auto until = std::chrono::steady_clock::now();
    const auto sent = (*rtp)->seen_since(from);
    const double seconds = std::chrono::duration<double>(until - from).count();
    const double rate = static_cast<double>(sent.size()) / seconds;
    EXPECT_GE(rate, 40.0) << sent.size() << " packets in " << seconds << " s";
    EXPECT_LE(rate, 60.0) << sent.size() << " packets in " << seconds << " s";
    EXPECT_TRUE(std::ranges::all_of(sent, [](const SeenRtp& p) { return p.payload_type == 0 && p.payload_size == 160; }))
        << "PCMU silence";

    ASSERT_TRUE(run(engine_hangup(core(), *transferred)));
    expect_far_end_done(*target);
    expect_far_end_done(*transferor);
}

}  // namespace
}  // namespace vyn::engine::testing
