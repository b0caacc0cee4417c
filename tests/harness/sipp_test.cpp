/*
 * Exercises the sipp wrapper with a call between two sipp processes, a run that fails, and a
 * target that is refused. Sipp::start returns a peer that is still running and is collected later
 * with wait(), while run_sipp returns the finished result. A run in which sipp itself fails still
 * yields a value, and ok() tells it apart; a refused target yields an error.
 */
#include "tests/support/sipp.hpp"

#include <gtest/gtest.h>

#include "tests/support/source_tree.hpp"

namespace vyn::test {
namespace {

TEST(Sipp, UacCallSucceedsAgainstAUas) {
    // The server has to be up first, because the client's target is built from its port.
    auto uas = Sipp::start(SippRun{.builtin = "uas", .timeout = std::chrono::seconds(10)});
    ASSERT_TRUE(uas) << uas.error();
    auto uac = run_sipp(SippRun{
        .builtin = "uac",
        .target = "127.0.0.1:" + std::to_string(uas->port()),
        .service = "harness",
        .timeout = std::chrono::seconds(10),
    });
    ASSERT_TRUE(uac) << uac.error();
    EXPECT_TRUE(uac->ok()) << uac->summary();
    EXPECT_NE(uac->messages.find("SIP/2.0 200 OK"), std::string::npos) << uac->messages;
    // Collects the server's own result, so the call must succeed at both ends.
    auto served = uas->wait();
    ASSERT_TRUE(served) << served.error();
    EXPECT_TRUE(served->ok()) << served->summary();
}

// A scenario file from the source tree, run against a peer that never answers (the
// discard port), fails with sipp's timeout, and the result says what was sent.
TEST(Sipp, ReportsAFailedRunWithItsLogs) {
    auto result = run_sipp(SippRun{
        .scenario_file = source_file("tests/harness/options.xml"),
        .target = "127.0.0.1:9",
        .timeout = std::chrono::seconds(2),
        .extra_args = {"-nr"},
    });
    ASSERT_TRUE(result) << result.error();
    EXPECT_FALSE(result->ok());
    EXPECT_NE(
        result->summary().find("sipp exited with 255 (fatal error (timeout or bad scenario))"),
        std::string::npos)
        << result->summary();
    EXPECT_NE(result->messages.find("OPTIONS sip:127.0.0.1:9 SIP/2.0"), std::string::npos)
        << result->summary();
}

TEST(Sipp, RefusesATargetOffLoopback) {
    auto result = run_sipp(SippRun{.builtin = "uac", .target = "192.0.2.1:5060"});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "sipp: target 192.0.2.1:5060 is not on 127.0.0.1");
}

}  // namespace
}  // namespace vyn::test
