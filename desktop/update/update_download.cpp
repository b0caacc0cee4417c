/*
 * Turns the pending release into a verified package on disk. update_download works on a copy of
 * the release that check_for_update stored, fetches the file, checks its signature and digest, and
 * only then records its path. The automatic update lock is taken after the long transfer, so the
 * pending release is compared again before anything is stored. While the transfer runs,
 * update_wait_probe and emit_update_progress serve as its callbacks.
 */
#include "desktop/update/update_download.hpp"

#include "desktop/logs/app_log.hpp"
#include "desktop/platform/files/mapped_file.hpp"
#include "desktop/platform/known_folders/known_folders.hpp"
#include "desktop/platform/shell/window_shell.hpp"
#include "desktop/store/os_error.hpp"
#include "desktop/update/automatic_history.hpp"
#include "desktop/update/call_in_progress.hpp"
#include "desktop/update/package_fetch.hpp"
#include "desktop/update/package_verification.hpp"
#include "desktop/update/state_files.hpp"
#include "desktop/update/update_endpoint.hpp"
#include "desktop/update/update_state.hpp"
#include "manifest/app_manifest.hpp"

namespace vyn::desktop::update {

void emit_update_progress(const Host& host, std::uint64_t percent) {
    // The payload is the bare number as text, such as "42".
    if (host.events) host.events->emit(kUpdateProgressEvent, std::to_string(percent));
}

// A call test that fails counts as a call, so the transfer gives way when the state is unknown.
bool update_wait_probe(const Host& host) { return call_in_progress(host).value_or(true); }

std::expected<UpdateInfo, std::string> update_download(const Host& host) {
    UpdateState& update = update_state(host);
    // Asked directly instead of through update_wait_probe, which would merge a failed test with a
    // real call; here each has its own error text.
    auto busy = call_in_progress(host);
    if (!busy) return std::unexpected(busy.error());
    if (*busy) return std::unexpected(std::string(kCallInProgress));
    // A copy, because a check may replace or clear the pending release during the transfer.
    auto release = pending_update_copy(update);
    if (!release) return std::unexpected(std::string("no update to download"));

    const auto& folders = update_folders(host);
    const std::string install_id = load_install_id(folders);
    DownloadRequest request{.headers = release->headers, .version = release->version,
                            .download_url = release->download_url, .signature = release->signature,
                            .feed_origin = release->feed_origin,
                            .size_cap = release->declared_size.value_or(kPackageSizeCeiling)};
    auto local = folders.local();
    if (!local) return std::unexpected(std::string(kUnknownPath));
    const auto folder = *local / "update";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(store::os_error_text(ec.value()));

    const auto manifest = manifest::build_manifest();
    const auto plugins = updater_plugin_config(manifest);
    // A build without a publisher key can verify nothing: it fetches nothing either.
    auto key = updater_public_key(plugins);
    if (!key) return std::unexpected(key.error());
    std::optional<std::string> root;
    // Without a resolvable base there is simply no extra root; this does not stop the download.
    if (auto base = resolve_update_base(plugins)) root = update_extra_root_certificate(*base);

    auto path = fetch_update_package(request, folder, root, install_id, [&host] { return update_wait_probe(host); },
                                     [&host](std::uint64_t percent) { emit_update_progress(host, percent); });
    if (!path) {
        logs::app_log("WARN", "update download failed: " + path.error());
        return std::unexpected(path.error());
    }
    // Mapped, not read: the package is checked without a copy of it in memory.
    auto mapped = platform::MappedFile::open(*path);
    if (!mapped) return std::unexpected(store::os_error_text(mapped.error()));
    // A view into the mapping, valid only as long as `mapped` lives.
    const std::string_view bytes = mapped->bytes();
    // Signature and digest both come from the copied release, so the file is judged against the
    // record it was fetched for.
    if (auto verified = verify_update_package(bytes, release->signature, *key, release_sha256(release->raw_release));
        !verified) {
        // A refused package is not left in the folder. A failed removal is ignored, since the
        // refusal is what the caller has to learn.
        std::filesystem::remove(*path, ec);
        logs::app_log("WARN", "update download refused: " + verified.error());
        // The prefix sets a refused package apart from a failed transfer.
        return std::unexpected("verify-failed: " + verified.error());
    }

    auto outer = lock_automatic_update_even_if_poisoned(update);
    auto now_pending = pending_update_copy(update);
    // If a check has cleared the release or stored another version meanwhile, this package no
    // longer belongs to it and is not recorded.
    if (!now_pending || now_pending->version != release->version) return std::unexpected(std::string("update changed"));
    // The ready time is only noted; without it the package still counts as downloaded.
    if (auto noted = record_update_ready_time(folders, release->version); !noted)
        logs::app_log("WARN", "automatic update timing unavailable: " + noted.error());
    // Stored under the lock and after the version test, which is what lets check_for_update report
    // the release as ready.
    set_downloaded_package(update, *path);
    logs::app_log("INFO", "update " + release->version + " downloaded and verified (" + std::to_string(bytes.size()) +
                              " bytes)");
    return build_update_info(host.package_version, *release, true, std::nullopt);
}

}  // namespace vyn::desktop::update
