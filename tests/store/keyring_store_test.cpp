/*
 * Runs the session store through libsecret against a live Secret Service, or a bus without one,
 * and checks that the key and the session file end up where they should. Every test calls start
 * first, since the home folder, the service and both environments are set up there and not in a
 * SetUp. The store is then used as an application would use it, while the results are checked from
 * outside it: file modes, searches with secret_tool and the text of app.log.
 */
#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "desktop/platform/data_protection/libsecret_key_store.hpp"
#include "desktop/store/aes_gcm_protector.hpp"
#include "desktop/store/session_store.hpp"
#include "tests/support/secret_service.hpp"
#include "tests/support/temp_dir.hpp"

namespace vyn::desktop::store {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDocument = "{\"deviceSession\":\"secret-token\",\"name\":\"Zoë\"}";

// The real protector against gnome-keyring (or no Secret Service at all) on a private
// bus, in a fresh HOME per test.
class KeyringStoreTest : public ::testing::Test {
  protected:
    // The home comes first because the service is started inside it, and the bus address must be
    // set before the first store call reaches libsecret. A failed ASSERT here leaves just this
    // helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the test too.
    void start(bool keyring) {
        auto dir = test::TempDir::make("keyring-home");
        ASSERT_TRUE(dir) << dir.error();
        home_.emplace(std::move(*dir));
        auto service = test::PrivateSecretService::start(home_->path(), keyring);
        ASSERT_TRUE(service) << service.error();
        service_.emplace(std::move(*service));
        // libsecret reads the bus address from the process environment.
        ::setenv("DBUS_SESSION_BUS_ADDRESS", service_->bus_address().c_str(), 1);
        // The store takes HOME from env_, not from the process environment that setenv changes.
        env_.set("HOME", home_->path().string());
    }

    fs::path folder() const { return home_->path() / ".config/tech.tovra.softphone"; }
    fs::path session_file() const { return folder() / "session-v1.dpapi"; }
    fs::path key_file() const { return folder() / "session-v1.key"; }
    std::string app_log() const {
        return test::read_text_file(home_->path() / ".local/state/tech.tovra.softphone/logs/app.log");
    }
    // Gives 0 when stat fails, so a missing file cannot match an expected mode such as 0600.
    static unsigned mode_of(const fs::path& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
    }
    // A search that fails counts as no key, the same as one that finds nothing.
    bool keyring_has_key() const {
        auto found = service_->secret_tool("search application tech.tovra.softphone");
        return found && found->find("application = tech.tovra.softphone") != std::string::npos;
    }

    // Members are destroyed in reverse order, so the service goes before the home folder it was
    // started in.
    std::optional<test::TempDir> home_;
    std::optional<test::PrivateSecretService> service_;
    runtime::MapEnv env_;
    runtime::ScopedEnv scoped_env_{env_};
    platform::LibsecretKeyStore keyring_;
    SessionStore store_{[this](const fs::path& folder) {
        return std::make_shared<AesGcmProtector>(keyring_, KeyFile(folder / kSessionKeyFileName));
    }};
};

TEST_F(KeyringStoreTest, FirstWriteCreatesTheKeyItemAndTheFileReadsBackExactly) {
    ASSERT_NO_FATAL_FAILURE(start(true));
    // Makes sure the item found after the write was created by that write.
    EXPECT_FALSE(keyring_has_key());
    auto written = store_.write(kDocument);
    ASSERT_TRUE(written) << written.error();
    EXPECT_TRUE(keyring_has_key());
    EXPECT_FALSE(fs::exists(key_file()));
    EXPECT_EQ(mode_of(folder()), 0700u);
    EXPECT_EQ(mode_of(session_file()), 0600u);
    const std::string sealed = test::read_text_file(session_file());
    EXPECT_EQ(sealed.find("secret-token"), std::string::npos);
    EXPECT_EQ(sealed.find(kDocument), std::string::npos);
    auto read = store_.read();
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->get<std::string>(), kDocument);
    // An empty log shows that the keyring path gave no warning, neither about a key file nor about
    // a missing key.
    EXPECT_EQ(app_log(), "");
}

TEST_F(KeyringStoreTest, FlippedByteFailsToDecrypt) {
    ASSERT_NO_FATAL_FAILURE(start(true));
    ASSERT_TRUE(store_.write(kDocument));
    std::string sealed = test::read_text_file(session_file());
    // XOR with a non-zero mask is sure to change the byte, whatever its value.
    sealed[sealed.size() / 2] = static_cast<char>(sealed[sealed.size() / 2] ^ 0x20);
    ASSERT_TRUE(home_->write_file(".config/tech.tovra.softphone/session-v1.dpapi", sealed));
    auto read = store_.read();
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().starts_with("DPAPI decryption failed: ")) << read.error();
}

TEST_F(KeyringStoreTest, WithoutASecretServiceTheKeyFileTakesOverWithOneWarning) {
    ASSERT_NO_FATAL_FAILURE(start(false));
    auto written = store_.write(kDocument);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(mode_of(key_file()), 0600u);
    EXPECT_EQ(store_.read().value(), kDocument);
    const std::string log = app_log();
    // The leading space and the final newline tie the message to the end of a log line, while the
    // text before it stays open. The count below then allows no second line, although both a write
    // and a read took place.
    EXPECT_NE(log.find(" WARN secure store: no Secret Service reachable, session key kept in a key file\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

TEST_F(KeyringStoreTest, LockedKeyringWithoutKeyFileFailsAndMakesNoKey) {
    ASSERT_NO_FATAL_FAILURE(start(true));
    ASSERT_TRUE(store_.write(kDocument));
    ASSERT_TRUE(service_->lock_default_keyring());
    auto read = store_.read();
    ASSERT_FALSE(read);
    // This text comes from the libsecret store and is passed on behind the decryption prefix.
    EXPECT_EQ(read.error(), "DPAPI decryption failed: the keyring holding the session key is locked");
    EXPECT_FALSE(fs::exists(key_file()));
}

TEST_F(KeyringStoreTest, UnlockedKeyringWithoutTheItemReadsAsNoSession) {
    ASSERT_NO_FATAL_FAILURE(start(true));
    ASSERT_TRUE(store_.write(kDocument));
    ASSERT_TRUE(service_->secret_tool("clear application tech.tovra.softphone"));
    // The item must be gone while the keyring stays unlocked, or the read would meet a different
    // case.
    ASSERT_FALSE(keyring_has_key());
    auto read = store_.read();
    ASSERT_TRUE(read) << read.error();
    EXPECT_TRUE(read->is_null());
    EXPECT_NE(app_log().find(" WARN secure store: session key missing, stored session ignored\n"), std::string::npos);
    EXPECT_TRUE(fs::exists(session_file()));
    // Reading must not make a new key, which could not open the stored file anyway.
    EXPECT_FALSE(keyring_has_key());
}

}  // namespace
}  // namespace vyn::desktop::store
