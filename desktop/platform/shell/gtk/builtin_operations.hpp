#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "desktop/platform/shell/window_shell.hpp"

namespace vyn::desktop::platform {

struct BuiltinContext {
    std::string version;
    std::function<void(std::string_view event, std::string payload_json)> emit;
    std::function<std::expected<void, std::string>(std::string_view title, std::string_view body)> notify;
    std::function<void()> start_dragging;
};

// Hands an address that passes the open-URL rule to the desktop's default handler.
InvokeReply open_outside_url(std::string_view url);

// Runs one granted built-in operation of the shell on the main thread.
InvokeReply run_builtin_operation(const BuiltinContext& context, std::string_view name, std::string_view args_json);

}  // namespace vyn::desktop::platform
