#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "desktop/platform/notifications/notification_bus.hpp"
#include "manifest/app_identity.hpp"

namespace vyn::desktop::platform {

// app_name and desktop-entry of every notification the host posts.
inline constexpr std::string_view kNotificationAppId = manifest::kAppIdentifier;

// A click on a call notification: "answer", "decline" or "open", with its call.
struct CallNotificationAction {
    std::string action;
    std::string call_id;
};

// Escapes &, < and > for servers that read the body as markup; caller text from SIP
// headers must never become markup.
std::string escape_notification_markup(std::string_view text);

// The host's notifications over one NotificationBus. Keeps the ids it posted while
// they are open (so the inbound thread can close its call notifications) and which
// call each call notification belongs to; only signals about those ids, from the
// server that posted them, are acted on. Thread-safe; no lock is held across a bus
// call.
class DesktopNotifier {
  public:
    using ActionHandler = std::function<void(const CallNotificationAction&)>;
    using LineSink = std::function<void(const std::string&)>;

    // `lines` receives the diagnostic lines (standard error when not given).
    explicit DesktopNotifier(NotificationBus& bus, LineSink lines = {});
    ~DesktopNotifier();
    DesktopNotifier(const DesktopNotifier&) = delete;
    DesktopNotifier& operator=(const DesktopNotifier&) = delete;

    // Runs on the bus's signal thread for a click on one of our call notifications.
    void set_action_handler(ActionHandler handler);

    // A plain notice: title and body, no buttons. The error is the bus's message.
    std::expected<void, std::string> show_notice(std::string_view title, std::string_view body);

    // The ringing-call notification with Answer and Decline. True when the server
    // offers actions and took it; otherwise a plain notice is tried and the result is
    // false. Writes the fallback's lines.
    bool show_call_notification(std::string_view call_id, std::string_view title, std::string_view body,
                                std::string_view answer_label, std::string_view decline_label);

    // Closes every notification posted here that is still open and forgets it. The
    // error is the first failure's message; a server that stops answering ends the
    // round at once.
    std::expected<void, std::string> close_posted();

    // The ids posted here that are still open, oldest first.
    std::vector<std::uint32_t> open_ids() const;

  private:
    struct Posted {
        std::string server;
        std::optional<std::string> call_id;
    };

    std::expected<void, NotificationBusError> post_notice(const std::vector<std::string>& capabilities,
                                                          std::string_view title, std::string_view body);
    void remember(const PostedNotification& posted, std::optional<std::string> call_id);
    void on_signal(const NotificationSignal& signal);
    void write_line(const std::string& line) const;

    NotificationBus& bus_;
    LineSink lines_;
    mutable std::mutex mutex_;
    std::map<std::uint32_t, Posted> posted_;  // guarded by mutex_
    std::vector<std::uint32_t> order_;        // guarded by mutex_
    ActionHandler action_handler_;            // guarded by mutex_
};

}  // namespace vyn::desktop::platform
