#include "tests/support/file_events.hpp"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "tests/support/owned_fd.hpp"

namespace vyn::test {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kChanges = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO |
                                   IN_MOVED_FROM | IN_DELETE | IN_DELETE_SELF | IN_ATTRIB;

// The folder itself once it exists; until then the deepest of its parents that does.
fs::path nearest_existing(fs::path folder) {
    std::error_code ec;
    while (!fs::is_directory(folder, ec) && folder.has_relative_path())
        folder = folder.parent_path();
    return folder;
}

}  // namespace

bool when_changed(const fs::path& folder, const std::function<bool()>& condition,
                  std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    OwnedFd watcher(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (watcher.get() < 0) return condition();
    const auto target = fs::absolute(folder);
    for (;;) {
        // Watched before the check, so a change between the two still wakes the wait. A folder
        // on the way down that appeared before its parent was watched sent that parent no
        // event: each one that exists by now is watched too, down to the deepest.
        fs::path watched;
        for (auto nearest = nearest_existing(target); nearest != watched; nearest = nearest_existing(target)) {
            watched = nearest;
            (void)::inotify_add_watch(watcher.get(), watched.c_str(), kChanges);
        }
        if (condition()) return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds::zero()) return false;
        pollfd ready{watcher.get(), POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno != EINTR) return condition();
        alignas(inotify_event) std::array<char, 4096> events{};
        while (::read(watcher.get(), events.data(), events.size()) > 0) {
        }
    }
}

}  // namespace vyn::test
