/*
 * Keeps the update history as a JSON file that is loaded whole, changed in memory and written back
 * whole. Content that does not parse is replaced by an empty history, while a file that cannot be
 * read is an error and is left alone. Saving goes through the platform's atomic writer, whose
 * failure stages are turned into texts here.
 */
#include "desktop/update/automatic_history.hpp"

#include <chrono>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/runtime/clock.hpp"
#include "desktop/platform/files/atomic_writer.hpp"
#include "desktop/store/os_error.hpp"
#include "desktop/store/read_optional_file.hpp"
#include "desktop/update/state_files.hpp"

namespace vyn::desktop::update {

std::uint64_t unix_now_secs() {
    const auto since = runtime::current_clock().wall_now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    // Truncation toward zero leaves -0.5 s at 0, which is the answer before 1970 too.
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

std::expected<AutomaticHistory, std::string> load_automatic_history(const std::filesystem::path& path) {
    auto bytes = store::read_optional_file(path, "");
    if (!bytes) return std::unexpected(bytes.error());
    // A missing file gives an empty history without creating one, and recovered_at stays unset.
    if (!*bytes) return AutomaticHistory{};
    auto history = json::read<AutomaticHistory>(**bytes);
    if (history) return std::move(*history);
    // Both maps start empty, so earlier ready and attempt times are lost; recovered_at records
    // when that happened.
    AutomaticHistory fresh{.ready = {}, .attempts = {}, .recovered_at = unix_now_secs()};
    // If the replacement cannot be saved, the load fails as a whole, and the caller does not get
    // the fresh history.
    if (auto saved = save_automatic_history(path, fresh); !saved) return std::unexpected(saved.error());
    return fresh;
}

std::expected<void, std::string> save_automatic_history(const std::filesystem::path& path,
                                                        const AutomaticHistory& history) {
    return write_file_atomically(path, json::write(history, json::Style::compact));
}

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
    auto written = platform::write_file_atomically(path, bytes);
    if (written) return {};
    const auto& error = written.error();
    switch (error.stage) {
        case platform::AtomicWriteStage::no_parent:
            return std::unexpected(std::string("no parent"));
        case platform::AtomicWriteStage::create_temp:
            return std::unexpected(error.system_text + " at path \"" + error.temporary_path.string() + "\"");
        case platform::AtomicWriteStage::write:
        case platform::AtomicWriteStage::flush:
            return std::unexpected(error.system_text);
        case platform::AtomicWriteStage::rename:
            return std::unexpected("failed to persist temporary file: " + error.system_text);
    }
    // Each listed stage returns above; this covers a value outside them.
    return std::unexpected(error.system_text);
}

std::expected<void, std::string> record_update_ready_time(const platform::KnownFolders& folders,
                                                          std::string_view version) {
    auto path = state_file_path(folders, kHistoryFileName);
    if (!path) return std::unexpected(path.error());
    auto history = load_automatic_history(*path);
    if (!history) return std::unexpected(history.error());
    // try_emplace leaves an existing entry alone: a version noted at 1000 and reported again at
    // 2000 keeps 1000. The history is saved again either way.
    history->ready.try_emplace(std::string(version), unix_now_secs());
    return save_automatic_history(*path, *history);
}

}  // namespace vyn::desktop::update
