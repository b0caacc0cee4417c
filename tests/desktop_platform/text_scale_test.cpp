#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "desktop/platform/text_scale/text_scale.hpp"
#include "tests/support/build_tree.hpp"
#include "tests/support/temp_dir.hpp"

namespace vyn::desktop::platform {
namespace {

TEST(TextScale, FactorBecomesAScaleOrOne) {
    struct Row {
        std::optional<double> factor;
        double scale;
    };
    const Row rows[] = {
        {1.0, 1.0}, {1.25, 1.25}, {2.25, 2.25}, {2.254, 2.25}, {2.255, 1.0}, {3.0, 1.0}, {0.8, 1.0},
        {0.995, 1.0}, {0.994, 1.0}, {1.004, 1.0}, {std::nullopt, 1.0}, {std::nan(""), 1.0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.factor.value_or(-1));
        EXPECT_DOUBLE_EQ(text_scale_from_factor(row.factor), row.scale);
    }
}

std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    ::pclose(pipe);
    return out;
}

TEST(TextScale, ReadsGnomeSettingThroughGSettings) {
    auto dir = test::TempDir::make("gsettings");
    ASSERT_TRUE(dir) << dir.error();
    const std::string env = "env -u DBUS_SESSION_BUS_ADDRESS GSETTINGS_BACKEND=keyfile XDG_CONFIG_HOME=" +
                            dir->path().string() + " ";
    const std::string probe = test::build_tree_file(VYN_TEXT_SCALE_PROBE).string();
    struct Row {
        const char* set;
        const char* expected;
    };
    const Row rows[] = {{"1.25", "1.25\n"}, {"3.0", "1.00\n"}, {"0.8", "1.00\n"}, {"1.5", "1.50\n"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.set);
        run(env + "gsettings set org.gnome.desktop.interface text-scaling-factor " + row.set + " 2>&1");
        EXPECT_EQ(run(env + probe), row.expected);
    }
    // No schema at all on this system: 1.0, and no abort.
    std::filesystem::create_directory(dir->file("empty"));
    EXPECT_EQ(run(env + "XDG_DATA_DIRS=" + dir->file("empty").string() + " GSETTINGS_SCHEMA_DIR=" +
                  dir->file("empty").string() + " " + probe + " 2>&1"),
              "1.00\n");
}

}  // namespace
}  // namespace vyn::desktop::platform
