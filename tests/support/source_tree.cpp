#include "tests/support/source_tree.hpp"

namespace vyn::test {

std::filesystem::path source_file(std::string_view relative) { return std::filesystem::path(VYN_SOURCE_DIR) / relative; }

}  // namespace vyn::test
