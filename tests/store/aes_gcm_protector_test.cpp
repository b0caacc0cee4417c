/*
 * Drives a SessionStore whose protector is an AesGcmProtector over a fake keyring and a key file,
 * and checks where the session key lands and what a read gives when that key is locked, gone or
 * wrong. Each test gets its own temporary HOME, so no session, key or log carries over. Tests
 * steer the shared keyring_ between store calls through its reachable, locked and key fields, then
 * look at its stores counter, the files and the log. The last test calls the seal and open
 * functions directly.
 */
#include "desktop/store/aes_gcm_protector.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "desktop/platform/data_protection/fake_secret_key_store.hpp"
#include "desktop/store/aes_gcm.hpp"
#include "desktop/store/session_store.hpp"
#include "tests/support/temp_dir.hpp"

namespace vyn::desktop::store {
namespace {

namespace fs = std::filesystem;

// The ë takes two bytes in UTF-8, so size() is 46 for 45 characters, and the length check on the
// sealed file counts bytes.
constexpr std::string_view kDocument = R"({"deviceSession":"secret-token","name":"Zoë"})";
constexpr std::string_view kKeyFileWarn = "WARN secure store: no Secret Service reachable, session key kept in a key file";
constexpr std::string_view kKeyMissingWarn = "WARN secure store: session key missing, stored session ignored";

class ProtectedStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto dir = test::TempDir::make("protected");
        ASSERT_TRUE(dir) << dir.error();
        dir_.emplace(std::move(*dir));
        env_.set("HOME", dir_->path().string());
    }

    fs::path folder() const { return dir_->path() / ".config" / "tech.tovra.softphone"; }
    fs::path session_file() const { return folder() / "session-v1.dpapi"; }
    fs::path key_file() const { return folder() / "session-v1.key"; }
    std::string app_log() const {
        return test::read_text_file(dir_->path() / ".local/state/tech.tovra.softphone/logs/app.log");
    }
    int count_in_log(std::string_view text) const {
        const std::string log = app_log();
        int count = 0;
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
        return count;
    }

    // Declaration order matters: scoped_env_ is built from env_ and the factory in store_ uses
    // keyring_, so each must outlive its user. dir_ is optional because SetUp makes it, where a
    // failed ASSERT can stop the test.
    std::optional<test::TempDir> dir_;
    runtime::MapEnv env_;
    runtime::ScopedEnv scoped_env_{env_};
    platform::FakeSecretKeyStore keyring_;
    SessionStore store_{[this](const fs::path& folder) {
        return std::make_shared<AesGcmProtector>(keyring_, KeyFile(folder / kSessionKeyFileName));
    }};
};

TEST_F(ProtectedStoreTest, FirstWriteMakesTheKeyInTheKeyringAndTheFileHoldsNoDocumentBytes) {
    ASSERT_TRUE(store_.write(kDocument));
    ASSERT_TRUE(keyring_.key);
    EXPECT_EQ(keyring_.key->size(), kAesKeyBytes);
    EXPECT_FALSE(fs::exists(key_file()));
    const std::string sealed = test::read_text_file(session_file());
    // GCM ciphertext is as long as its plaintext, so the 46 document bytes grow by the nonce and
    // the tag and nothing else.
    EXPECT_EQ(sealed.size(), kGcmNonceBytes + kDocument.size() + kGcmTagBytes);
    EXPECT_EQ(sealed.find("secret-token"), std::string::npos);
    EXPECT_EQ(store_.read().value(), kDocument);

    // The second write reuses the key; each write has its own nonce.
    ASSERT_TRUE(store_.write(kDocument));
    EXPECT_EQ(keyring_.stores, 1);
    EXPECT_NE(test::read_text_file(session_file()), sealed);
    EXPECT_EQ(store_.read().value(), kDocument);
}

TEST_F(ProtectedStoreTest, DamagedFileFailsToDecrypt) {
    ASSERT_TRUE(store_.write(kDocument));
    std::string sealed = test::read_text_file(session_file());
    for (std::size_t at : {std::size_t{0}, std::size_t{20}, sealed.size() - 1}) {
        // Each round starts from the intact bytes, so a single flipped bit is the sole damage.
        // Wherever it lands, in nonce, ciphertext or tag, GCM's tag check must fail.
        std::string flipped = sealed;
        flipped[at] = static_cast<char>(flipped[at] ^ 0x01);
        ASSERT_TRUE(dir_->write_file(".config/tech.tovra.softphone/session-v1.dpapi", flipped));
        auto read = store_.read();
        ASSERT_FALSE(read);
        EXPECT_TRUE(read.error().starts_with("DPAPI decryption failed: ")) << read.error();
    }
    // Five bytes cannot hold a nonce and a tag, so this is refused by length, with its own text.
    ASSERT_TRUE(dir_->write_file(".config/tech.tovra.softphone/session-v1.dpapi", "short"));
    EXPECT_EQ(store_.read().error(), "DPAPI decryption failed: protected data too short");
}

TEST_F(ProtectedStoreTest, WithoutASecretServiceTheKeyGoesToAPrivateKeyFileWithOneWarning) {
    keyring_.reachable = false;
    ASSERT_TRUE(store_.write(kDocument));
    ASSERT_TRUE(store_.write(kDocument));
    struct stat st {};
    ASSERT_EQ(::stat(key_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(fs::file_size(key_file()), kAesKeyBytes);
    EXPECT_EQ(store_.read().value(), kDocument);
    // Two writes and a read all went through the key file, yet the warning is logged once and not
    // per call.
    EXPECT_EQ(count_in_log(kKeyFileWarn), 1);
}

TEST_F(ProtectedStoreTest, LockedKeyringWithoutKeyFileFailsAndMakesNoKey) {
    ASSERT_TRUE(store_.write(kDocument));
    keyring_.locked = true;
    // A locked keyring may still hold the key, so the read must be an error, unlike the null
    // result for a missing item.
    auto read = store_.read();
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "DPAPI decryption failed: the keyring is locked");
    EXPECT_FALSE(fs::exists(key_file()));
    EXPECT_EQ(keyring_.stores, 1);
}

TEST_F(ProtectedStoreTest, KeyringWithoutTheItemAndNoKeyFileReadsAsNoSession) {
    ASSERT_TRUE(store_.write(kDocument));
    keyring_.key.reset();
    auto read = store_.read();
    ASSERT_TRUE(read) << read.error();
    EXPECT_TRUE(read->is_null());
    EXPECT_EQ(count_in_log(kKeyMissingWarn), 1);
    EXPECT_TRUE(fs::exists(session_file()));
    EXPECT_EQ(keyring_.stores, 1);  // reading made no key

    // The next write replaces the unreadable file under a new key.
    ASSERT_TRUE(store_.write("fresh"));
    EXPECT_EQ(store_.read().value(), "fresh");
}

TEST_F(ProtectedStoreTest, TheOtherKeyIsTriedWhenTheFirstDoesNotVerify) {
    // Written while the keyring was away, so under the key file's key.
    keyring_.reachable = false;
    ASSERT_TRUE(store_.write(kDocument));
    // Back, with an unrelated key of its own.
    keyring_.reachable = true;
    keyring_.key = std::string(kAesKeyBytes, 'k');
    // The keyring's key cannot open this file, so the read succeeds just because the key file's
    // key is tried as well.
    EXPECT_EQ(store_.read().value(), kDocument);
    // Writes now use the keyring's key; reading still works through either.
    ASSERT_TRUE(store_.write("second"));
    // With the key file gone the keyring's key is the one left, which proves that "second" was
    // sealed under it.
    fs::remove(key_file());
    EXPECT_EQ(store_.read().value(), "second");
}

TEST(AesGcm, SealsAndOpensWithTheSameKeyOnly) {
    const std::string key(kAesKeyBytes, '\x42');
    auto sealed = aes_gcm_seal(key, "plain");
    ASSERT_TRUE(sealed);
    EXPECT_EQ(aes_gcm_open(key, *sealed).value(), "plain");
    EXPECT_FALSE(aes_gcm_open(std::string(kAesKeyBytes, '\x43'), *sealed));
    EXPECT_FALSE(aes_gcm_seal("short key", "plain"));
    // An empty plaintext still seals to a nonce and a tag, so opening it gives an empty string and
    // not an error.
    auto empty = aes_gcm_seal(key, "");
    ASSERT_TRUE(empty);
    EXPECT_EQ(aes_gcm_open(key, *empty).value(), "");
}

}  // namespace
}  // namespace vyn::desktop::store
