/*
 * Hands an update from the running app to a detached apply process. install checks the manifest
 * before it touches the disk, writes the package and opens a log in a new staging folder, starts
 * the apply process with the read end of a pipe, and then ends this process. The write end stays
 * in a member, so the end of file that the apply process waits for comes with the end of this one.
 * A failure before that start returns a text and leaves the app running.
 */
#include "desktop/platform/updater/linux_shell_updater.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "desktop/platform/updater/apply_mode.hpp"
#include "desktop/platform/updater/detached_spawn.hpp"
#include "desktop/platform/updater/package_manifest.hpp"
#include "desktop/platform/updater/remove_unless_kept.hpp"
#include "desktop/platform/updater/system_text.hpp"

namespace vyn::desktop::platform {

namespace fs = std::filesystem;

namespace {

// Both names a new staging folder and finds the old ones, so the sweep matches what install makes.
constexpr std::string_view kStagingPrefix = "app-update-";

// One write may take less than it was given: if 4096 of 10000 bytes go out, the loop goes on with
// the remaining 5904. Success is reported only after fsync, so the bytes are flushed before anyone
// is told to use them.
std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(system_text());
        }
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
    if (::fsync(fd) != 0) return std::unexpected(system_text());
    return {};
}

// Staging folders of earlier hand-overs: their apply logs (the packages are removed by
// the apply process) are kept until the next one.
void sweep_old_staging(const fs::path& parent) {
    // Sweeping is best effort: a parent that cannot be listed gives an empty walk, and a folder
    // that cannot be removed does not stop the hand-over.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(parent, ec)) {
        if (!entry.path().filename().string().starts_with(kStagingPrefix)) continue;
        std::error_code removed;
        fs::remove_all(entry.path(), removed);
    }
}

}  // namespace

LinuxShellUpdater::LinuxShellUpdater(LinuxUpdaterSetup setup) : setup_(std::move(setup)) {}

std::expected<void, std::string> LinuxShellUpdater::install(const InstallRequest& request) {
    // Held for the whole hand-over, since the sweep of a second call would delete the staging
    // folder the first is still filling.
    std::lock_guard lock(mutex_);
    auto manifest = read_package_manifest(request.package, setup_.identifier, request.version);
    if (!manifest) return std::unexpected(manifest.error());

    const auto stage_failed = [](std::string_view why) {
        return std::unexpected(fmt::format("failed to stage the update: {}", why));
    };
    // The staging folder is a sibling of app_root: for /data/app it is /data/app-update- plus six
    // characters that mkdtemp fills in.
    const fs::path parent = setup_.app_root.parent_path();
    sweep_old_staging(parent);
    std::string pattern = (parent / kStagingPrefix).string() + "XXXXXX";
    // mkdtemp makes the folder 0700.
    if (!::mkdtemp(pattern.data())) return stage_failed(system_text());
    // mkdtemp writes the final name into `pattern`, so the path can be taken only after the call.
    const fs::path staging(pattern);
    // A hand-over that fails from here on leaves nothing behind.
    RemoveUnlessKept staged(staging);
    const fs::path package = staging / "package.tar.gz";
    {
        // O_EXCL fails on a name that already exists, so the bytes go into a file made by this
        // call.
        UniqueFd file(::open(package.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!file) return stage_failed(system_text());
        if (auto written = write_all(file.get(), request.package); !written)
            return stage_failed(written.error());
    }
    UniqueFd log(
        ::open((staging / "apply.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    if (!log) return stage_failed(system_text());

    int ends[2];
    // Close-on-exec matters most for the write end: if the apply process inherited it, its own
    // copy would keep the pipe open and its wait would never end.
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return std::unexpected(fmt::format("failed to start the update: {}", system_text()));
    UniqueFd wait_end(ends[0]);
    UniqueFd hold_end(ends[1]);

    ApplyPlan plan{.app_root = setup_.app_root,
                   .package = package,
                   .identifier = setup_.identifier,
                   .version = request.version,
                   .relaunch = request.relaunch,
                   .args = setup_.args,
                   .working_directory = setup_.working_directory,
                   .previous_executable = setup_.stable_executable,
                   .downloaded_file = request.downloaded_file};
    auto started = spawn_detached({.executable = setup_.self_executable,
                                   .args = apply_mode_args(plan),
                                   .working_directory = staging,
                                   .output_fd = log.get(),
                                   .fd3 = wait_end.get()});
    if (!started)
        return std::unexpected(fmt::format("failed to start the update: {}", started.error()));
    // From here the apply process uses the folder, as its working directory and for the package
    // and the log, so it must outlive this call.
    staged.keep();
    // A local would close the pipe when install returns, and the apply process could start while
    // this process still runs.
    hold_ = std::move(hold_end);
    if (setup_.end_process) {
        setup_.end_process();
    } else {
        // _exit does not flush stdio, so buffered output is written out first.
        std::fflush(nullptr);
        ::_exit(0);
    }
    return {};
}

}  // namespace vyn::desktop::platform
