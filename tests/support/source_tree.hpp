#pragma once

#include <filesystem>
#include <string_view>

namespace vyn::test {

// A file of the source tree, e.g. source_file("tests/integration/sip/register.xml").
std::filesystem::path source_file(std::string_view relative);

}  // namespace vyn::test
