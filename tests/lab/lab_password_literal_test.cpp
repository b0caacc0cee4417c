#include "desktop/lab/lab_settings.hpp"
#include "tests/support/source_tree.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vyn::desktop {
namespace {

namespace fs = std::filesystem;

// The lab TURN password is a build setting; a copy of its default anywhere else in the
// sources would outlive a change of the setting and leak the credential into the code.
TEST(LabTurnPassword, DefaultIsWrittenOnlyInTheBuildSetting) {
    const std::string password(*lab_setting(lab_turn_password_setting));
    ASSERT_FALSE(password.empty());
    const fs::path root = test::source_file("");
    std::vector<std::string> holders;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied);
         it != fs::recursive_directory_iterator(); ++it) {
        const auto relative = fs::relative(it->path(), root);
        if (it->is_directory() && it.depth() == 0 && (relative == ".git" || relative == "build")) {
            it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file()) continue;
        std::ifstream in(it->path(), std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (text.find(password) != std::string::npos) holders.push_back(relative.generic_string());
    }
    EXPECT_EQ(holders, std::vector<std::string>{"desktop/lab/CMakeLists.txt"});
}

}  // namespace
}  // namespace vyn::desktop
