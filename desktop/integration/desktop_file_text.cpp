#include "desktop/integration/desktop_file_text.hpp"

namespace vyn::desktop::integration {

bool desktop_file_text_acceptable(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) return false;
    constexpr int kMaxDepth = 128;
    int depth = 0;
    bool in_string = false, escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxDepth) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

}  // namespace vyn::desktop::integration
