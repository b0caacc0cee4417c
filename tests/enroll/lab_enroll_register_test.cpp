/*
 * Takes enrolment through to a real registration: a loopback HTTP server answers the redeem
 * request, and the engine registers the account it describes with a Kamailio server over UDP. The
 * fixture starts a fresh registrar for each test, and enroll_with writes the link file, runs the
 * task and parses the receipt left in the same folder. The tests differ in the password behind the
 * account and in the state of the engine's lock.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/engine/registration.hpp"
#include "core/engine/softphone_engine.hpp"
#include "core/sip/ua/digest.hpp"
#include "desktop/lab/enroll/install_and_register.hpp"
#include "desktop/lab/enroll/lab_enroll.hpp"
#include "tests/enroll/enroll_service.hpp"
#include "tests/support/kamailio.hpp"
#include "tests/support/temp_dir.hpp"

namespace vyn::desktop::lab {
namespace {

using Json = nlohmann::json;

class LabEnrollRegisterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto dir = test::TempDir::make("enroll-register");
        ASSERT_TRUE(dir) << dir.error();
        dir_.emplace(std::move(*dir));
        auto kamailio = test::Kamailio::start({.tls = false});
        ASSERT_TRUE(kamailio) << kamailio.error();
        kamailio_.emplace(std::move(*kamailio));
    }

    Json enroll_with(const std::string& password) {
        const Json answer{{"username", "alice"},
                          {"displayName", "Alice"},
                          {"realm", "127.0.0.1"},
                          {"ha1", sip::md5_hex("alice:127.0.0.1:" + password)},
                          {"registrarHost", "127.0.0.1"},
                          {"registrarPort", kamailio_->sip_port()},
                          {"transport", "udp"},
                          {"registrarUri", "sip:127.0.0.1"},
                          {"expiresSecs", 60},
                          {"codecs", Json::array({"pcmu"})},
                          {"mediaSecurity", "none"},
                          {"mediaSecurityReason", "r"},
                          {"turnRelayAvailable", false}};
        // The handler holds answer by reference. The server is declared after answer, so it is
        // destroyed first.
        auto server = test::HttpServer::start([&](const test::ReceivedRequest& r) { return redeem_route(r, answer.dump()); });
        EXPECT_TRUE(server) << server.error();
        EXPECT_TRUE(dir_->write_file("link.txt", (*server)->base() + "/e/abcdefgh"));
        run_lab_enroll({dir_->file("link.txt"), dir_->file("receipt.json")}, "2.3.4",
                       [this](account::AccountConfig account) {
                           return install_and_register(state_, std::move(account));
                       });
        return Json::parse(test::read_text_file(dir_->file("receipt.json")));
    }

    std::optional<test::TempDir> dir_;
    runtime::MapEnv env_{{"HOME", "/nonexistent-home-for-the-log"}};
    runtime::ScopedEnv scoped_env_{env_};
    std::optional<test::Kamailio> kamailio_;
    // Declared after kamailio_, so it is destroyed first, while the registrar is still up.
    EngineState state_{nullptr, std::make_unique<engine::SoftphoneEngine>(2)};
};

TEST_F(LabEnrollRegisterTest, RegistersWithTheRedeemedAccount) {
    const Json receipt = enroll_with("alice-secret");
    EXPECT_EQ(receipt["ok"], true) << receipt.dump();
    EXPECT_EQ(receipt["registrationState"], "Registered");
    EXPECT_EQ(receipt["coreTransport"], "Udp");
    // Asks the registrar too, since the receipt shows just the client's side of the registration.
    auto dump = kamailio_->ul_dump();
    ASSERT_TRUE(dump) << dump.error();
    EXPECT_NE(dump->find("alice"), std::string::npos);
}

TEST_F(LabEnrollRegisterTest, WrongCredentialsGiveTheEnginesError) {
    const Json receipt = enroll_with("wrong-secret");
    EXPECT_EQ(receipt["ok"], false) << receipt.dump();
    EXPECT_EQ(receipt["stage"], "register");
    EXPECT_FALSE(receipt.contains("registrationState"));
    EXPECT_FALSE(receipt.value("error", "").empty());
}

TEST_F(LabEnrollRegisterTest, PoisonedEngineLockIsTheReceiptsError) {
    // An exception that leaves the callback while the lock is held poisons the lock. It is
    // swallowed here, so the failure next shows when install_and_register uses the engine, after a
    // redeem that succeeds.
    try {
        (void)state_.engine.with_lock([](auto&) { throw std::runtime_error("holder failed"); });
    } catch (const std::runtime_error&) {
    }
    const Json receipt = enroll_with("alice-secret");
    EXPECT_EQ(receipt["ok"], false);
    EXPECT_EQ(receipt["stage"], "register");
    EXPECT_EQ(receipt["error"], "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace vyn::desktop::lab
