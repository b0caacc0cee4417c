/*
 * Keeps the small text files that the update path needs between runs, all in the roaming data
 * folder. Callers first pick the folders through update_folders and then pass them to the readers
 * and writers. Loading the id or the channel never reports a file problem but falls back to a new
 * id or "stable", while writing the channel and taking the receipt return the failure's text.
 * Writes of the id and the channel go through write_state_file.
 */
#include "desktop/update/state_files.hpp"

#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <stdexcept>

#include "core/runtime/utf8.hpp"
#include "desktop/platform/files/atomic_writer.hpp"
#include "desktop/platform/known_folders/xdg_known_folders.hpp"
#include "desktop/store/os_error.hpp"
#include "desktop/store/read_optional_file.hpp"
#include "core/runtime/unicode_space.hpp"

namespace vyn::desktop::update {
namespace {

constexpr std::string_view kInstallIdFile = "install-id.txt";
constexpr std::string_view kChannelFile = "update-channel.txt";

// Exactly 32 digits in either case; a file with 31 makes load_install_id create a new id.
bool is_install_id(std::string_view text) {
    if (text.size() != 32) return false;
    for (char c : text) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

// Each byte gives two digits, high half first, so 0x0F becomes "0f". Leading zeros stay, and the
// 16 bytes always form the 32 digits that is_install_id accepts.
std::string new_install_id() {
    std::array<unsigned char, 16> bytes{};
    std::size_t have = 0;
    while (have < bytes.size()) {
        const ssize_t n = ::getrandom(bytes.data() + have, bytes.size() - have, 0);
        // A signal may interrupt the call before it delivers bytes; the same remainder is then
        // asked for again.
        if (n < 0 && errno == EINTR) continue;
        // The kernel's generator does not fail once the system has booted.
        if (n < 0) throw std::runtime_error("getrandom failed");
        have += static_cast<std::size_t>(n);
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string id;
    for (unsigned char b : bytes) {
        id.push_back(kDigits[b >> 4]);
        id.push_back(kDigits[b & 15]);
    }
    return id;
}

// The whole file as UTF-8 text; none when missing or unreadable or not UTF-8.
std::optional<std::string> read_text_quietly(const std::filesystem::path& path) {
    auto bytes = store::read_optional_file(path, "");
    if (!bytes || !*bytes || !runtime::is_valid_utf8(**bytes)) return std::nullopt;
    return std::move(**bytes);
}

}  // namespace

std::expected<void, std::string> write_state_file(const std::filesystem::path& path, std::string_view bytes) {
    auto written = platform::write_file_atomically(path, bytes);
    if (written) return {};
    if (written.error().stage == platform::AtomicWriteStage::no_parent) return std::unexpected(std::string("no parent"));
    return std::unexpected(store::os_error_text(written.error().error_number));
}

const platform::KnownFolders& update_folders(const Host& host) {
    // The result is a reference, so the fallback has to outlive the call.
    static const platform::XdgKnownFolders xdg;
    if (host.folders) return *host.folders;
    return xdg;
}

std::expected<std::filesystem::path, std::string> state_file_path(const platform::KnownFolders& folders,
                                                                 std::string_view name) {
    auto roaming = folders.roaming();
    if (!roaming) return std::unexpected(std::string(kUnknownPath));
    std::error_code ec;
    std::filesystem::create_directories(*roaming, ec);
    if (ec) return std::unexpected(store::os_error_text(ec.value()));
    return *roaming / name;
}

std::string load_install_id(const platform::KnownFolders& folders) {
    auto roaming = folders.roaming();
    if (roaming) {
        if (auto text = read_text_quietly(*roaming / kInstallIdFile)) {
            // The trimmed id is a view into `text`, hence the copy made on return.
            const auto id = runtime::trim_unicode_space(*text);
            if (is_install_id(id)) return std::string(id);
        }
    }
    auto id = new_install_id();
    // Without a roaming folder, or when the write fails, the id is not kept and the next call
    // makes another, which can also move the installation to another roll-out bucket.
    if (roaming) {
        std::error_code ec;
        std::filesystem::create_directories(*roaming, ec);
        (void)write_state_file(*roaming / kInstallIdFile, id);
    }
    return id;
}

std::string read_update_channel(const platform::KnownFolders& folders) {
    auto roaming = folders.roaming();
    if (!roaming) return "stable";
    auto text = read_text_quietly(*roaming / kChannelFile);
    // The comparison is case-sensitive: "Beta" reads as "stable".
    if (text && runtime::trim_unicode_space(*text) == "beta") return "beta";
    return "stable";
}

std::expected<void, std::string> write_update_channel(const platform::KnownFolders& folders,
                                                      std::string_view channel) {
    // Refused before the disk is touched, so the earlier channel stays in force.
    if (channel != "stable" && channel != "beta") return std::unexpected(std::string("unknown channel"));
    auto roaming = folders.roaming();
    if (!roaming) return std::unexpected(std::string("no config dir"));
    std::error_code ec;
    // `ec` is not looked at here; the result of the write below is what the caller gets.
    std::filesystem::create_directories(*roaming, ec);
    return write_state_file(*roaming / kChannelFile, channel);
}

std::expected<std::optional<std::string>, std::string> update_take_receipt(const platform::KnownFolders& folders,
                                                                           std::string_view running_version) {
    auto path = state_file_path(folders, kReceiptFileName);
    if (!path) return std::unexpected(path.error());
    auto bytes = store::read_optional_file(*path, "");
    if (!bytes) return std::unexpected(bytes.error());
    if (!*bytes) return std::optional<std::string>{};
    if (!runtime::is_valid_utf8(**bytes)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
    // The file goes before the versions are compared, so a receipt is reported at most once.
    // ENOENT means that it has gone since the read, which is just as good. Text that is not UTF-8
    // has already returned an error above and stays on disk.
    if (::unlink(path->c_str()) != 0 && errno != ENOENT) return std::unexpected(store::os_error_text(errno));
    // Compared byte for byte without trimming, so a receipt with a closing line break does not
    // match.
    if (**bytes == running_version) return std::optional<std::string>(std::move(**bytes));
    return std::optional<std::string>{};
}

}  // namespace vyn::desktop::update
