#pragma once

#include <filesystem>
#include <string_view>

namespace vyn::test {

// A file of the build tree named relative to the folder of the running test or bench binary,
// as vyn_build_tree_path hands it over (e.g. VYN_SOFTPHONE_BINARY holding
// "../../desktop/app/main/vyn-softphone"). Relative paths keep the checkout's path out of the
// compile commands, so that a clone at another path finds every such source in the compiler
// cache.
std::filesystem::path build_tree_file(std::string_view relative);

}  // namespace vyn::test
