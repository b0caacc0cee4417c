#pragma once

#include <string_view>

namespace vyn::desktop::integration {

// What a desktop file's text must pass before the record reader sees it: no
// byte-order mark (it is not a blank) and no nesting deeper than 128 levels, also in
// the values of keys the reader skips.
bool desktop_file_text_acceptable(std::string_view text);

}  // namespace vyn::desktop::integration
