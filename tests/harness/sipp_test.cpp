#include "tests/support/sipp.hpp"

#include <gtest/gtest.h>

namespace vyn::test {
namespace {

TEST(Sipp, UacCallSucceedsAgainstAUas) {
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
    auto served = uas->wait();
    ASSERT_TRUE(served) << served.error();
    EXPECT_TRUE(served->ok()) << served->summary();
}

// A scenario whose peer never answers fails with sipp's timeout, and the result says so.
TEST(Sipp, ReportsAFailedRunWithItsLogs) {
    constexpr const char* options_scenario = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="options">
  <send><![CDATA[
OPTIONS sip:[service]@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
Max-Forwards: 70
From: <sip:harness@[local_ip]:[local_port]>;tag=[call_number]
To: <sip:[service]@[remote_ip]:[remote_port]>
Call-ID: [call_id]
CSeq: 1 OPTIONS
Content-Length: 0

]]></send>
  <recv response="200"/>
</scenario>
)";
    // The discard port: nothing answers there on loopback.
    auto result = run_sipp(SippRun{
        .scenario_xml = options_scenario,
        .target = "127.0.0.1:9",
        .service = "nobody",
        .timeout = std::chrono::seconds(2),
        .extra_args = {"-nr"},
    });
    ASSERT_TRUE(result) << result.error();
    EXPECT_FALSE(result->ok());
    EXPECT_NE(result->summary().find("sipp exited with"), std::string::npos);
    EXPECT_NE(result->messages.find("OPTIONS sip:nobody@127.0.0.1:9"), std::string::npos) << result->summary();
}

} // namespace
} // namespace vyn::test
