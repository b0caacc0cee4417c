/*
 * Checks how SessionStore lays out, replaces, reads and clears the session file, with encryption
 * and system calls under the tests' control. A fake protector stands in for the cipher and can be
 * told to fail, and FailingFiles breaks one chosen step of the replacing write. Both are shared
 * with the store for the whole test, so a fault set on them stays until the test resets it.
 * Clearing also touches the account held in an EngineState, which the tests build themselves. The
 * last test covers the choice of folder from the environment alone.
 */
#include "desktop/store/session_store.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "desktop/store/fake_data_protector.hpp"
#include "tests/support/temp_dir.hpp"

namespace vyn::desktop::store {
namespace {

namespace fs = std::filesystem;

// Fails one chosen system call of the replacing write.
class FailingFiles final : public platform::FileSeam {
  public:
    // While a value is set, every call of that kind fails; none passes all of them on to the real
    // calls.
    enum class Fail { none, make_temp, write, fsync, rename } fail = Fail::none;
    int make_temp(char* pattern) override {
        // The comma expression sets errno and then returns -1, as a failing system call does. The
        // store's error text is built from that errno, so EMFILE must come out as "os error 24".
        if (fail == Fail::make_temp) return errno = EMFILE, -1;
        return platform::FileSeam::make_temp(pattern);
    }
    ssize_t write(int fd, const void* data, std::size_t size) override {
        if (fail == Fail::write) return errno = ENOSPC, -1;
        return platform::FileSeam::write(fd, data, size);
    }
    int fsync(int fd) override {
        if (fail == Fail::fsync) return errno = EIO, -1;
        return platform::FileSeam::fsync(fd);
    }
    int rename(const char* from, const char* to) override {
        if (fail == Fail::rename) return errno = EXDEV, -1;
        return platform::FileSeam::rename(from, to);
    }
};

account::AccountConfig account_named(std::string username) {
    account::AccountConfig account;
    account.username = std::move(username);
    return account;
}

class SessionStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto dir = test::TempDir::make("store");
        ASSERT_TRUE(dir) << dir.error();
        dir_.emplace(std::move(*dir));
        env_.set("HOME", dir_->path().string());
        // This folder does not exist yet, so the first write has to create it along with the
        // application's own folder.
        env_.set("XDG_CONFIG_HOME", (dir_->path() / "config").string());
    }

    fs::path folder() const { return dir_->path() / "config" / "tech.tovra.softphone"; }
    fs::path file() const { return folder() / "session-v1.dpapi"; }
    // Directory order is unspecified, hence the sort. directory_iterator throws if the folder is
    // missing, so call this after a successful write.
    std::vector<std::string> folder_entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder())) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::optional<test::TempDir> dir_;
    runtime::MapEnv env_;
    runtime::ScopedEnv scoped_env_{env_};
    // store_ refers to this and to files_, so both must be declared before it. The factory hands
    // protector_ out through shared_ptr's aliasing constructor with an empty owner: the pointer
    // works but owns nothing, and dropping it does not delete the member.
    FakeDataProtector protector_;
    FailingFiles files_;
    // The store asks for a protector per call; the test's one outlives them all.
    SessionStore store_{[this](const fs::path&) { return std::shared_ptr<DataProtector>(std::shared_ptr<void>{}, &protector_); },
                        files_};
};

// A missing file is a success with JSON null, which callers can tell apart from a stored empty
// document, read back as a string.
TEST_F(SessionStoreTest, ReadBeforeAnyWriteIsNull) {
    auto read = store_.read();
    ASSERT_TRUE(read) << read.error();
    EXPECT_TRUE(read->is_null());
}

TEST_F(SessionStoreTest, WriteThenReadGivesTheSameTextByteForByte) {
    // The store must treat the text as plain bytes, so invalid JSON and an empty string are
    // included. The last entry needs its explicit length of 10, since a plain C string would end
    // at the NUL after three characters.
    const std::vector<std::string> documents{
        R"({"deviceSession":"tok","name":"Zoë 🎧"})",
        "not json at all {",
        "",
        std::string("nul\0inside", 10),
    };
    for (const auto& document : documents) {
        auto written = store_.write(document);
        ASSERT_TRUE(written) << written.error();
        EXPECT_TRUE(written->is_null());
        // The fake protector reverses the bytes, so "abc" would be stored as "cba". Finding the
        // reversed text shows that the document went through protect.
        EXPECT_EQ(test::read_text_file(file()), std::string(document.rbegin(), document.rend()));
        auto read = store_.read();
        ASSERT_TRUE(read) << read.error();
        ASSERT_TRUE(read->is_string());
        EXPECT_EQ(read->get<std::string>(), document);
    }
    // Four writes in a row leave one file, so each replaced the last and no temporary file stayed
    // behind.
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"session-v1.dpapi"});
}

TEST_F(SessionStoreTest, FolderAndFileArePrivate) {
    ASSERT_TRUE(store_.write("x"));
    struct stat st {};
    ASSERT_EQ(::stat(folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SessionStoreTest, FailedWritesLeaveTheOldDocumentAndNoTemporaryFile) {
    struct Case {
        FailingFiles::Fail fail;
        std::string error;
    };
    // Write and fsync share one prefix, while making the temporary file and renaming it have their
    // own, so the text tells which stage failed.
    const std::vector<Case> cases{
        {FailingFiles::Fail::make_temp, "session staging failed: Too many open files (os error 24)"},
        {FailingFiles::Fail::write, "session write failed: No space left on device (os error 28)"},
        {FailingFiles::Fail::fsync, "session write failed: Input/output error (os error 5)"},
        {FailingFiles::Fail::rename, "session replacement failed: Invalid cross-device link (os error 18)"},
    };
    // There must be an old document, or the loop could not show that a failed write leaves it in
    // place.
    ASSERT_TRUE(store_.write("old"));
    for (const auto& c : cases) {
        files_.fail = c.fail;
        auto written = store_.write("new");
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error(), c.error);
        // Cleared before the checks, so that they run with working file calls and the next case
        // starts clean.
        files_.fail = FailingFiles::Fail::none;
        // A single entry shows that the temporary file is removed after a failure at any of the
        // four stages.
        EXPECT_EQ(folder_entries(), std::vector<std::string>{"session-v1.dpapi"}) << c.error;
        EXPECT_EQ(store_.read().value(), "old") << c.error;
    }
}

TEST_F(SessionStoreTest, FailureTexts) {
    // No folder at all.
    env_.unset("HOME");
    env_.unset("XDG_CONFIG_HOME");
    EXPECT_EQ(store_.read().error(), "session directory unavailable: unknown path");
    EXPECT_EQ(store_.write("x").error(), "session directory unavailable: unknown path");
    EngineState state(nullptr, nullptr);
    // Clearing needs the folder as well, so it fails in the same way as reading and writing.
    EXPECT_EQ(store_.clear(state).error(), "session directory unavailable: unknown path");

    // A folder that cannot be made.
    env_.set("HOME", dir_->path().string());
    ASSERT_TRUE(dir_->write_file("file", "x"));
    // The config home is now a regular file, so making a folder beneath it fails with ENOTDIR,
    // number 20.
    env_.set("XDG_CONFIG_HOME", (dir_->path() / "file").string());
    EXPECT_EQ(store_.write("x").error(), "session directory creation failed: Not a directory (os error 20)");
    env_.set("XDG_CONFIG_HOME", (dir_->path() / "config").string());

    // The protector's own texts pass through unchanged.
    protector_.protect_error = "no key";
    EXPECT_EQ(store_.write("x").error(), "DPAPI encryption failed: no key");
    protector_.protect_error.reset();
    // A file must exist for unprotect to be reached, since reading without one gives null and no
    // error.
    ASSERT_TRUE(store_.write("x"));
    protector_.unprotect_error = "tag mismatch";
    EXPECT_EQ(store_.read().error(), "DPAPI decryption failed: tag mismatch");
    protector_.unprotect_error.reset();

    // Bytes that do not come back as UTF-8.
    ASSERT_TRUE(store_.write("\xff\xfe"));
    EXPECT_EQ(store_.read().error(), "decrypted session is not UTF-8");

    // A file that cannot be read or deleted.
    fs::remove(file());
    fs::create_directories(file() / "inside");
    EXPECT_EQ(store_.read().error(), "session read failed: Is a directory (os error 21)");
    EXPECT_EQ(store_.clear(state).error(), "session delete failed: Is a directory (os error 21)");
}

TEST_F(SessionStoreTest, LostKeyReadsAsNoSessionAndKeepsTheFile) {
    ASSERT_TRUE(store_.write("doc"));
    // Unlike unprotect_error, a lost key is not a failure: the read gives null and leaves the file
    // alone.
    protector_.key_gone = true;
    EXPECT_TRUE(store_.read().value().is_null());
    EXPECT_TRUE(fs::exists(file()));
}

TEST_F(SessionStoreTest, ClearDeletesTheFileAndForgetsTheAccount) {
    // Each lock() below is a temporary that ends with its statement, so the lock is free again
    // before clear needs it. The two dereferences lead from its result to the optional account.
    EngineState state(nullptr, nullptr);
    **state.configured_account.lock() = account_named("alice");
    // Nothing stored yet: still a success.
    auto cleared = store_.clear(state);
    ASSERT_TRUE(cleared) << cleared.error();
    EXPECT_TRUE(cleared->is_null());
    EXPECT_FALSE((**state.configured_account.lock()).has_value());

    **state.configured_account.lock() = account_named("bob");
    ASSERT_TRUE(store_.write("doc"));
    ASSERT_TRUE(store_.clear(state));
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_FALSE((**state.configured_account.lock()).has_value());
    EXPECT_TRUE(store_.read().value().is_null());
}

TEST_F(SessionStoreTest, ClearWithAPoisonedAccountLockDeletesFirst) {
    EngineState state(nullptr, nullptr);
    // An exception that leaves with_lock poisons the lock, so later attempts to take it fail.
    try {
        (void)state.configured_account.with_lock([](auto&) { throw std::runtime_error("holder failed"); });
    } catch (const std::runtime_error&) {
    }
    ASSERT_TRUE(store_.write("doc"));
    EXPECT_EQ(store_.clear(state).error(), "account lock failed");
    // The file is gone although clear reported an error, so the delete comes before the account
    // lock is taken. The other order would leave the session on disk.
    EXPECT_FALSE(fs::exists(file()));
}

TEST(SessionFolder, FromConfigHomeElseHome) {
    EXPECT_EQ(session_folder(runtime::MapEnv{{"XDG_CONFIG_HOME", "/c"}, {"HOME", "/h"}}).value(),
              fs::path("/c/tech.tovra.softphone"));
    // An empty XDG_CONFIG_HOME counts as unset, so the folder falls back to .config under HOME.
    EXPECT_EQ(session_folder(runtime::MapEnv{{"XDG_CONFIG_HOME", ""}, {"HOME", "/h"}}).value(),
              fs::path("/h/.config/tech.tovra.softphone"));
    EXPECT_EQ(session_folder(runtime::MapEnv{}).error(), "unknown path");
    EXPECT_TRUE(secure_session_available());
}

}  // namespace
}  // namespace vyn::desktop::store
