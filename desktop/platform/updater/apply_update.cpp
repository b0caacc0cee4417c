#include "desktop/platform/updater/apply_update.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include "desktop/platform/updater/detached_spawn.hpp"
#include "desktop/platform/updater/package_extract.hpp"
#include "desktop/platform/updater/package_manifest.hpp"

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

// Removes `path` when it goes out of scope unless kept.
class RemoveUnlessKept {
  public:
    explicit RemoveUnlessKept(fs::path path) : path_(std::move(path)) {}
    ~RemoveUnlessKept() {
        if (path_.empty()) return;
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    RemoveUnlessKept(const RemoveUnlessKept&) = delete;
    RemoveUnlessKept& operator=(const RemoveUnlessKept&) = delete;
    void keep() { path_.clear(); }

  private:
    fs::path path_;
};

bool is_owner_executable_file(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    return !ec && fs::is_regular_file(status) &&
           (status.permissions() & fs::perms::owner_exec) != fs::perms::none;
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
    if (!is_owner_executable_file(*staging / manifest->executable)) {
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

    // rename(2) over the old link swaps it in one step: `current` never goes missing.
    const fs::path link = plan.app_root / fmt::format(".current-{}", getpid());
    fs::remove(link, ec);
    fs::create_directory_symlink(fs::path("versions") / manifest->version, link, ec);
    if (ec) return std::unexpected(fmt::format("cannot create the new link: {}", ec.message()));
    fs::rename(link, current, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(link, ignored);
        return std::unexpected(
            fmt::format("cannot replace {}: {}", current.string(), ec.message()));
    }
    placed.keep();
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
    return placed ? 0 : 1;
}

}  // namespace vyn::desktop::platform
