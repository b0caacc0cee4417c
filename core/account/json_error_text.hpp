#pragma once

#include <string>
#include <string_view>

namespace vyn::account {

// How the history and voicemail operations report a JSON failure: a fixed word that
// names the JSON component, a colon and a blank, then the reader's or writer's message.
inline std::string json_error_text(std::string_view message) {
    return "json: " + std::string(message);
}

}  // namespace vyn::account
