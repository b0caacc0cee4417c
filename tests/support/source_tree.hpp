#pragma once

#include <filesystem>
#include <string_view>

namespace vyn::test {

// A file of the source tree, e.g. source_file("tests/integration/sip/register.xml").
inline std::filesystem::path source_file(std::string_view relative) {
    return std::filesystem::path(VYN_SOURCE_DIR) / relative;
}

}  // namespace vyn::test
