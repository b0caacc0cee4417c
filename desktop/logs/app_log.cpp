#include "desktop/logs/app_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>
#include <system_error>

#include "core/runtime/clock.hpp"
#include "desktop/platform/known_folders/known_folders.hpp"
#include "desktop/platform/known_folders/private_folder.hpp"

namespace vyn::desktop::logs {
namespace {


// Nothing inside the critical section throws to the lock's holder, so a plain mutex
// cannot be left in a half-changed state that would need a poison flag.
std::mutex& log_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::optional<std::string> non_empty(const runtime::Env& env, std::string_view name) {
    auto value = env.get(name);
    if (!value || value->empty()) return std::nullopt;
    return value;
}

std::uint64_t unix_seconds(runtime::WallTime now) {
    const auto since_epoch = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch());
    if (now < runtime::WallTime{}) return 0;
    return static_cast<std::uint64_t>(since_epoch.count());
}

std::string format_line(std::uint64_t seconds, std::string_view level, std::string_view message) {
    std::string line = std::to_string(seconds);
    line.reserve(line.size() + level.size() + message.size() + 3);
    line += ' ';
    line += level;
    line += ' ';
    for (char c : message) line += (c == '\n') ? ' ' : c;
    line += '\n';
    return line;
}

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void append_line(const std::filesystem::path& folder, std::string_view level, std::string_view message) {
    std::lock_guard lock(log_mutex());
    if (platform::make_private_folder(folder) != 0) return;

    const auto current = folder / "app.log";
    std::error_code ec;
    const auto size = std::filesystem::file_size(current, ec);
    if (!ec && size > kRotateAboveBytes) {
        // A failed rename leaves the big file in place; the next line tries again.
        std::filesystem::rename(current, folder / "app.log.1", ec);
    }

    const std::string line = format_line(unix_seconds(runtime::current_clock().wall_now()), level, message);
    const int fd = ::open(current.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    write_all(fd, line);
    ::close(fd);
}

}  // namespace

std::optional<std::filesystem::path> log_folder(const runtime::Env& env) {
    if (auto local = non_empty(env, "LOCALAPPDATA")) return std::filesystem::path(*local) / platform::kAppFolderName / "logs";
    auto home = non_empty(env, "HOME");
    if (!home) return std::nullopt;
    if (auto state = non_empty(env, "XDG_STATE_HOME")) return std::filesystem::path(*state) / platform::kAppFolderName / "logs";
    return std::filesystem::path(*home) / ".local" / "state" / platform::kAppFolderName / "logs";
}

void app_log(std::string_view level, std::string_view message) noexcept {
    try {
        const auto folder = log_folder(runtime::current_env());
        if (!folder) return;
        append_line(*folder, level, message);
    } catch (...) {
        // Out of memory while building a path or the line: the line is lost, as with
        // every other failure here.
    }
}

}  // namespace vyn::desktop::logs
