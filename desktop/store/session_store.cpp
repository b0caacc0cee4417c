/*
 * Reads, replaces and clears the protected session file. Each public command takes the
 * process-wide lock first and works out the path from the current environment each time. Reading
 * goes from file bytes through the protector to checked UTF-8 text; writing prepares the folder,
 * protects the text and then replaces the file. The protector is made anew for the session folder
 * on each read or write.
 */
#include "desktop/store/session_store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/runtime/utf8.hpp"
#include "desktop/platform/data_protection/libsecret_key_store.hpp"
#include "desktop/platform/known_folders/private_folder.hpp"
#include "desktop/platform/known_folders/xdg_known_folders.hpp"
#include "desktop/store/aes_gcm_protector.hpp"
#include "desktop/store/os_error.hpp"
#include "desktop/store/read_optional_file.hpp"

namespace vyn::desktop::store {
namespace {

// With no usable environment the caller sees "session directory unavailable: unknown path", the
// second half coming from session_folder.
std::string unavailable(const std::string& why) { return "session directory unavailable: " + why; }

std::expected<std::filesystem::path, std::string> session_file() {
    auto folder = session_folder(runtime::current_env());
    if (!folder) return std::unexpected(unavailable(folder.error()));
    return *folder / kSessionFileName;
}

}  // namespace

std::expected<std::filesystem::path, std::string> session_folder(const runtime::Env& env) {
    if (auto folder = platform::XdgKnownFolders(env).roaming()) return *folder;
    return std::unexpected(std::string("unknown path"));
}

runtime::PoisonMutex<>& session_store_lock() {
    static runtime::PoisonMutex<> lock;
    return lock;
}

std::expected<nlohmann::json, std::string> SessionStore::read() {
    auto lock = session_store_lock().lock();
    if (!lock) return std::unexpected(std::string(kStoreLockText));
    auto path = session_file();
    if (!path) return std::unexpected(path.error());
    auto sealed = read_optional_file(*path, "session read failed: ");
    if (!sealed) return std::unexpected(sealed.error());
    // No file is a normal state, not a failure: the caller gets JSON null.
    if (!*sealed) return nlohmann::json(nullptr);

    auto plain = protector_for_(path->parent_path())->unprotect(**sealed);
    if (!plain) return std::unexpected(plain.error());
    // The key is gone for good, so this also answers null; the unreadable file stays on disk until
    // a write replaces it or clear deletes it.
    if (!*plain) return nlohmann::json(nullptr);
    // JSON strings must hold UTF-8, and nlohmann's dump throws by default on invalid bytes, so bad
    // text is stopped here as an ordinary error.
    if (!runtime::is_valid_utf8(**plain)) return std::unexpected(std::string("decrypted session is not UTF-8"));
    return nlohmann::json(std::move(**plain));
}

std::expected<nlohmann::json, std::string> SessionStore::write(std::string_view document) {
    auto lock = session_store_lock().lock();
    if (!lock) return std::unexpected(std::string(kStoreLockText));
    auto path = session_file();
    if (!path) return std::unexpected(path.error());
    const auto folder = path->parent_path();
    if (folder.empty()) return std::unexpected(std::string("session directory unavailable"));
    // The folder comes first so that a key file made by the protector has its home.
    if (const int error = platform::make_private_folder(folder); error != 0)
        return std::unexpected("session directory creation failed: " + os_error_text(error));

    // Protecting comes before the file is touched, so a failure here leaves the previous session
    // in place.
    auto sealed = protector_for_(folder)->protect(document);
    if (!sealed) return std::unexpected(sealed.error());

    auto written = platform::write_file_atomically(*path, *sealed, files_);
    if (!written) {
        using Stage = platform::AtomicWriteStage;
        const auto& failure = written.error();
        // Each case returns, so a failed write does not reach the null below; writing and flushing
        // share one text.
        switch (failure.stage) {
            case Stage::no_parent:
                return std::unexpected(std::string("session directory unavailable"));
            case Stage::create_temp:
                return std::unexpected("session staging failed: " + os_error_text(failure.error_number));
            case Stage::write:
            case Stage::flush:
                return std::unexpected("session write failed: " + os_error_text(failure.error_number));
            case Stage::rename:
                return std::unexpected("session replacement failed: " + os_error_text(failure.error_number));
        }
    }
    return nlohmann::json(nullptr);
}

// Takes no lock itself: the caller must hold session_store_lock, as clear does. Only the session
// file is removed, and a key file beside it stays.
std::expected<void, std::string> SessionStore::delete_file() {
    auto path = session_file();
    if (!path) return std::unexpected(path.error());
    if (::unlink(path->c_str()) != 0 && errno != ENOENT)
        return std::unexpected("session delete failed: " + os_error_text(errno));
    return {};
}

// Deletes first and forgets the account second. If the deletion fails, the configured account is
// left as it was; if the account lock fails, the file is already deleted.
std::expected<nlohmann::json, std::string> SessionStore::clear(EngineState& state) {
    auto lock = session_store_lock().lock();
    if (!lock) return std::unexpected(std::string(kStoreLockText));
    if (auto deleted = delete_file(); !deleted) return std::unexpected(deleted.error());
    auto account = lock_configured_account(state);
    // The file is already gone; the text says only that the account was not forgotten.
    if (!account) return std::unexpected(std::string(kAccountLockText));
    (**account).reset();
    return nlohmann::json(nullptr);
}

SessionStore& system_session_store() {
    // Declared before the store so that it is destroyed after it: the protectors the store makes
    // keep a reference to this keyring.
    static platform::LibsecretKeyStore keyring;
    static SessionStore store([](const std::filesystem::path& folder) -> std::shared_ptr<DataProtector> {
        return std::make_shared<AesGcmProtector>(keyring, KeyFile(folder / kSessionKeyFileName));
    });
    return store;
}

}  // namespace vyn::desktop::store
