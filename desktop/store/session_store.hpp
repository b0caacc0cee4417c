#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/runtime/env.hpp"
#include "core/runtime/poison_mutex.hpp"
#include "desktop/host_state/engine_state.hpp"
#include "desktop/platform/files/atomic_writer.hpp"
#include "desktop/store/data_protector.hpp"

namespace vyn::desktop::store {

inline constexpr std::string_view kSessionFileName = "session-v1.dpapi";
inline constexpr std::string_view kSessionKeyFileName = "session-v1.key";
inline constexpr std::string_view kStoreLockText = "session store lock failed";
inline constexpr std::string_view kAccountLockText = "account lock failed";

// $XDG_CONFIG_HOME/tech.tovra.softphone, else $HOME/.config/tech.tovra.softphone;
// "unknown path" when neither is set.
std::expected<std::filesystem::path, std::string> session_folder(const runtime::Env& env);

// The process-wide lock that makes each store command one step from path to file.
// Lock order: this one, then EngineState's configured_account (clear); never the reverse.
runtime::PoisonMutex<>& session_store_lock();

// The protector for a session folder (the real one keeps its key file there).
using ProtectorFor = std::function<std::shared_ptr<DataProtector>(const std::filesystem::path& folder)>;

// The store commands over the installed Env. Results are the commands' JSON values;
// errors are the texts the front end shows.
class SessionStore {
  public:
    explicit SessionStore(ProtectorFor protector_for, platform::FileSeam& files = platform::system_file_seam())
        : protector_for_(std::move(protector_for)), files_(files) {}

    // The stored text as a JSON string, or null when there is none.
    std::expected<nlohmann::json, std::string> read();
    // Replaces the stored text; null.
    std::expected<nlohmann::json, std::string> write(std::string_view document);
    // Deletes the stored text (a missing file counts as deleted), then forgets the
    // account the host last configured; null. The engine itself is left alone.
    std::expected<nlohmann::json, std::string> clear(EngineState& state);

  private:
    std::expected<void, std::string> delete_file();

    ProtectorFor protector_for_;
    platform::FileSeam& files_;
};

// Always true: protected storage exists on every desktop (the key file stands in for a
// missing keyring).
inline bool secure_session_available() { return true; }

// The real store: AES-GCM under the Secret Service key or the key file.
SessionStore& system_session_store();

}  // namespace vyn::desktop::store
