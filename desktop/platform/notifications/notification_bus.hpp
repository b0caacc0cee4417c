#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vyn::desktop::platform {

// The freedesktop notification server, one call each. Every call gives up after
// kNotificationCallTimeout so that a server that never answers cannot hold the
// caller (the inbound thread) for longer.
inline constexpr std::chrono::milliseconds kNotificationCallTimeout{2000};

struct NotificationBusError {
    std::string message;     // the bus's error message, remote prefix removed
    bool timed_out = false;  // no answer within the time-out
};

// The arguments of Notify, hints spelled out.
struct NotifyRequest {
    std::string app_name;
    std::string summary;
    std::string body;
    std::vector<std::string> actions;  // key, label, key, label, ...
    std::optional<std::uint8_t> urgency;
    std::optional<std::string> desktop_entry;
    std::int32_t expire_timeout = -1;  // -1 server default, 0 never
};

struct PostedNotification {
    std::uint32_t id = 0;
    std::string server;  // unique bus name of the server that answered
};

// A signal of the server; `sender` is the unique bus name it came from.
struct NotificationSignal {
    enum class Kind : unsigned char { action_invoked, closed };
    Kind kind;
    std::uint32_t id = 0;
    std::string action_key;    // action_invoked
    std::uint32_t reason = 0;  // closed
    std::string sender;
};

class NotificationBus {
  public:
    virtual ~NotificationBus() = default;
    virtual std::expected<std::vector<std::string>, NotificationBusError> get_capabilities() = 0;
    virtual std::expected<PostedNotification, NotificationBusError> notify(const NotifyRequest& request) = 0;
    virtual std::expected<void, NotificationBusError> close_notification(std::uint32_t id) = 0;
    // ActionInvoked and NotificationClosed of every sender, on a thread of the bus's
    // choosing. Setting another handler (or none) waits until a delivery in progress has
    // returned, so the old handler's owner may go away afterwards. A handler must not
    // set the handler itself.
    virtual void set_signal_handler(std::function<void(const NotificationSignal&)> handler) = 0;
};

}  // namespace vyn::desktop::platform
