#include "desktop/platform/updater/apply_update.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include "desktop/platform/updater/detached_spawn.hpp"
#include "desktop/platform/updater/package_extract.hpp"
#include "desktop/platform/updater/package_manifest.hpp"
#include "desktop/platform/updater/remove_unless_kept.hpp"
#include "desktop/platform/updater/tree_beneath.hpp"
#include "desktop/platform/updater/unique_fd.hpp"

namespace vyn::desktop::platform {

namespace fs = std::filesystem;

namespace {

std::expected<std::string, std::string> read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::unexpected(
            fmt::format("cannot read {}: {}", path.string(), std::strerror(errno)));
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::unexpected(fmt::format("cannot read {}", path.string()));
    return bytes;
}

std::expected<fs::path, std::string> fresh_folder(const fs::path& pattern_prefix) {
    std::string pattern = pattern_prefix.string() + "XXXXXX";
    if (!mkdtemp(pattern.data())) return std::unexpected(std::string(std::strerror(errno)));
    return fs::path(pattern);
}

// The executable is opened with no link followed in any component of its name, so a
// package cannot make `current/<executable>` start a program outside the version.
bool is_owner_executable_file(const fs::path& root, std::string_view executable) {
    UniqueFd root_fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root_fd) return false;
    auto file = open_file_beneath(root_fd.get(), executable);
    struct stat st {};
    return file && ::fstat(file->get(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR) != 0;
}

// A rename or a new name in `folder` survives a power cut only once the folder itself
// is flushed.
std::expected<void, std::string> flush_folder(const fs::path& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd || ::fsync(fd.get()) != 0)
        return std::unexpected(fmt::format("cannot flush {}: {}", folder.string(), std::strerror(errno)));
    return {};
}

// Test builds can end the apply process abruptly at a named step, as a crash or a power
// cut would, to show that every step leaves an installation that starts.
void stop_here_under_test(std::string_view step) {
#ifdef VYN_TEST_HOOKS
    if (const char* at = std::getenv("VYN_TEST_APPLY_KILL_AT"); at && step == at) ::raise(SIGKILL);
#else
    (void)step;
#endif
}

// New links of apply processes that ended before their swap.
void sweep_unused_links(const fs::path& app_root) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(app_root, ec)) {
        if (!entry.path().filename().string().starts_with(".current-")) continue;
        std::error_code removed;
        fs::remove(entry.path(), removed);
    }
}

void prune_versions(const fs::path& versions, const std::string& keep_new,
                    const std::string& keep_previous) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(versions, ec)) {
        const auto name = entry.path().filename().string();
        if (name == keep_new || name == keep_previous) continue;
        std::error_code removed;
        fs::remove_all(entry.path(), removed);
    }
}

}  // namespace

std::expected<fs::path, std::string> put_update_in_place(const ApplyPlan& plan) {
    auto bytes = read_whole(plan.package);
    if (!bytes) return std::unexpected(bytes.error());
    auto manifest = read_package_manifest(*bytes, plan.identifier, plan.version);
    if (!manifest) return std::unexpected(manifest.error());

    const fs::path versions = plan.app_root / "versions";
    const fs::path current = plan.app_root / "current";
    std::error_code ec;
    fs::create_directories(versions, ec);
    if (ec)
        return std::unexpected(
            fmt::format("cannot create {}: {}", versions.string(), ec.message()));
    // The version `current` names now; none on a first installation.
    const auto previous = fs::read_symlink(current, ec).filename().string();
    if (previous == manifest->version) {
        return std::unexpected(fmt::format("version {} is the installed one", manifest->version));
    }

    auto staging = fresh_folder(versions / ".staging-");
    if (!staging)
        return std::unexpected(fmt::format("cannot create a staging folder: {}", staging.error()));
    RemoveUnlessKept staged(*staging);
    if (auto extracted = extract_package(*bytes, *staging); !extracted)
        return std::unexpected(extracted.error());
    stop_here_under_test("unpacked");
    if (!is_owner_executable_file(*staging, manifest->executable)) {
        return std::unexpected(fmt::format(
            "the package's executable \"{}\" is missing or not executable", manifest->executable));
    }

    const fs::path target = versions / manifest->version;
    fs::remove_all(target, ec);
    if (ec)
        return std::unexpected(fmt::format("cannot remove {}: {}", target.string(), ec.message()));
    fs::rename(*staging, target, ec);
    if (ec)
        return std::unexpected(fmt::format("cannot rename the staging folder: {}", ec.message()));
    staged.keep();
    RemoveUnlessKept placed(target);
    if (auto flushed = flush_folder(versions); !flushed) return std::unexpected(flushed.error());

    // rename(2) over the old link swaps it in one step: `current` never goes missing.
    sweep_unused_links(plan.app_root);
    const fs::path link = plan.app_root / fmt::format(".current-{}", getpid());
    fs::create_directory_symlink(fs::path("versions") / manifest->version, link, ec);
    if (ec) return std::unexpected(fmt::format("cannot create the new link: {}", ec.message()));
    stop_here_under_test("placed");
    fs::rename(link, current, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(link, ignored);
        return std::unexpected(
            fmt::format("cannot replace {}: {}", current.string(), ec.message()));
    }
    placed.keep();
    stop_here_under_test("swapped");
    // The swap is durable only once the folder holding `current` is on disk. Past the
    // swap the new version is the installed one whatever the flush says; a failure
    // here leaves at worst the old link after a power cut, which still starts.
    (void)flush_folder(plan.app_root);
    prune_versions(versions, manifest->version, previous);
    return current / manifest->executable;
}

int apply_update(const ApplyPlan& plan, const std::function<void(std::string_view)>& log) {
    log(fmt::format("applying update {}", plan.version));
    auto placed = put_update_in_place(plan);
    if (placed) {
        log(fmt::format("update {} is in place: {}", plan.version, placed->string()));
    } else {
        log(fmt::format("update {} not applied: {}", plan.version, placed.error()));
    }
    if (plan.relaunch) {
        const fs::path program = placed ? *placed : plan.previous_executable;
        auto started = spawn_detached({.executable = program,
                                       .args = plan.args,
                                       .working_directory = plan.working_directory});
        if (started) {
            log(fmt::format("relaunched {} as pid {}", program.string(), *started));
        } else {
            log(fmt::format("cannot relaunch {}: {}", program.string(), started.error()));
        }
    }
    // The staged copy has served its purpose either way: the new version runs, or the
    // download it came from is still there for another try.
    std::error_code ec;
    fs::remove(plan.package, ec);
    if (placed && !plan.downloaded_file.empty()) fs::remove(plan.downloaded_file, ec);
    return placed ? 0 : 1;
}

}  // namespace vyn::desktop::platform
