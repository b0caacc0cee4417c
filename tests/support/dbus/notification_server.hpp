#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vyn::test {

// An org.freedesktop.Notifications server on a given bus, written for tests: records
// every call, answers with the capabilities it is given (or never answers), and sends
// ActionInvoked and NotificationClosed on request.
class NotificationServer {
  public:
    struct Options {
        std::vector<std::string> capabilities{"body", "body-markup", "actions"};
        bool answers = true;  // false: takes every call and never replies
    };

    struct Notification {
        std::uint32_t id = 0;
        std::string app_name;
        std::uint32_t replaces_id = 0;
        std::string app_icon;
        std::string summary;
        std::string body;
        std::vector<std::string> actions;
        std::optional<std::uint8_t> urgency;
        std::optional<std::string> desktop_entry;
        std::int32_t expire_timeout = 0;
    };

    static std::expected<std::unique_ptr<NotificationServer>, std::string> start(const std::string& bus_address,
                                                                                 Options options);
    ~NotificationServer();

    std::vector<std::string> methods() const;
    std::vector<Notification> notifications() const;
    std::vector<std::uint32_t> closed_ids() const;
    // Waits until `count` Notify calls have arrived.
    bool wait_for_notifications(std::size_t count, std::chrono::milliseconds timeout) const;

    void emit_action_invoked(std::uint32_t id, const std::string& key);
    void emit_notification_closed(std::uint32_t id, std::uint32_t reason);

    struct Impl;

  private:
    explicit NotificationServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace vyn::test
