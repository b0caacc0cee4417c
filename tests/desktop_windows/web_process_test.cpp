#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/desktop_windows/real_windows.hpp"

namespace vyn::desktop::integration {
namespace {

// The web processes this process started (WebKit spawns them itself).
std::vector<std::string> web_process_maps() {
    std::vector<std::string> maps;
    const std::string parent = std::to_string(::getpid());
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        std::ifstream status(entry.path() / "status");
        std::string line;
        bool web = false;
        bool ours = false;
        while (std::getline(status, line)) {
            if (line.starts_with("Name:")) web = line.find("WebKitWebProces") != std::string::npos;
            if (line.starts_with("PPid:")) ours = line.substr(line.find_first_not_of(" \t", 5)) == parent;
        }
        if (!web || !ours) continue;
        std::ifstream file(entry.path() / "maps");
        std::ostringstream text;
        text << file.rdbuf();
        maps.push_back(text.str());
    }
    return maps;
}

std::string own_maps() {
    std::ifstream file("/proc/self/maps");
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Without a GPU, GL is Mesa's software driver and LLVM with it: only the web process, which
// composites through it, may map them; the host draws from shared memory.
TEST_F(RealWindowsTest, WithoutAGpuOnlyTheWebProcessMapsSoftwareGl) {
    if (platform::render_node_present()) GTEST_SKIP() << "a GPU is present";
    create_main(false);
    std::vector<std::string> maps;
    EXPECT_TRUE(eventually([&] {
        maps = web_process_maps();
        return !maps.empty() && maps.front().find("libEGL_mesa") != std::string::npos;
    }, 10s)) << (maps.empty() ? "no web process" : "the web process has no GL");
    const auto host = own_maps();
    for (const char* library : {"libEGL_mesa", "swrast_dri", "libLLVM"}) {
        EXPECT_EQ(host.find(library), std::string::npos) << "the host maps " << library;
    }
}

// At rest the allocator's scavenger would wake ten times a second in each process; the app's
// module in the web process and the shell in the host slow it to once a second.
TEST_F(RealWindowsTest, TheWebProcessLoadsTheAppsModuleAndBothProcessesScavengeOnceASecond) {
    create_main(false);
    std::vector<std::string> maps;
    EXPECT_TRUE(eventually([&] {
        maps = web_process_maps();
        return !maps.empty() && maps.front().find("/web-process/vyn-web-process.so") != std::string::npos;
    }, 10s)) << (maps.empty() ? "no web process" : "the module is not mapped in the web process");

    const auto* period = static_cast<const double*>(::dlsym(RTLD_DEFAULT, "pas_scavenger_period_in_milliseconds"));
    ASSERT_NE(period, nullptr) << "this WebKit's allocator has no scavenger period";
    EXPECT_EQ(*period, 1000.0);
}

}  // namespace
}  // namespace vyn::desktop::integration
