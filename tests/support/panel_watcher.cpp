#include "tests/support/panel_watcher.hpp"

namespace vyn::test {
namespace {

// gdbus on the session's own bus: --session would reach whatever bus this process has.
std::string watcher_call(const DesktopSession& session, std::vector<std::string> args) {
    args.insert(args.begin(), {"timeout", "-s", "KILL", "10", "gdbus", "call", "--address", session.bus_address(),
                               "--dest", "org.kde.StatusNotifierWatcher", "--object-path", "/StatusNotifierWatcher",
                               "--method"});
    auto out = session.run_tool(args);
    return out ? *out : "failed: " + out.error();
}

}  // namespace

std::expected<PeerProcess, std::string> start_panel_watcher(const DesktopSession& session) {
    auto watcher = PeerProcess::spawn({.name = "status-notifier-watcher",
                                       .argv = {"status-notifier-watcher"},
                                       .work_dir = session.root(),
                                       .log_file = session.root() / "watcher.log",
                                       .env = session.env()});
    if (!watcher) return std::unexpected(watcher.error());
    auto up = watcher->wait_until(
        [&] {
            return watcher_call(session, {"org.kde.StatusNotifierWatcher.RegisterStatusNotifierHost",
                                          "org.kde.StatusNotifierHost-test"}) == "()";
        },
        15s, "StatusNotifierWatcher");
    if (!up) return std::unexpected(up.error());
    return std::move(*watcher);
}

std::vector<std::string> panel_watcher_items(const DesktopSession& session) {
    // "(<['name', 'name/path']>,)": each quoted entry up to its object path.
    const std::string answer = watcher_call(session, {"org.freedesktop.DBus.Properties.Get",
                                                      "org.kde.StatusNotifierWatcher",
                                                      "RegisteredStatusNotifierItems"});
    std::vector<std::string> items;
    if (!answer.starts_with("(<[")) return items;
    for (auto open = answer.find('\''); open != std::string::npos; open = answer.find('\'', open + 1)) {
        const auto close = answer.find('\'', open + 1);
        if (close == std::string::npos) break;
        const std::string entry = answer.substr(open + 1, close - open - 1);
        items.push_back(entry.substr(0, entry.find('/')));
        open = close;
    }
    return items;
}

}  // namespace vyn::test
