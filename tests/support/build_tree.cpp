#include "tests/support/build_tree.hpp"

namespace vyn::test {

std::filesystem::path build_tree_file(std::string_view relative) {
    // /proc/self/exe names the running binary whatever the working folder and argv[0] are.
    static const std::filesystem::path binary_dir =
        std::filesystem::read_symlink("/proc/self/exe").parent_path();
    return (binary_dir / relative).lexically_normal();
}

}  // namespace vyn::test
