#include "tests/support/process_list.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace vyn::test {

std::vector<std::pair<pid_t, std::string>> processes_of(const std::filesystem::path& exe) {
    std::vector<std::pair<pid_t, std::string>> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code link_ec;
        if (std::filesystem::read_symlink(entry.path() / "exe", link_ec) != exe) continue;
        std::ifstream in(entry.path() / "cmdline");
        std::string cmdline(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{});
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        found.emplace_back(std::stoi(name), cmdline);
    }
    return found;
}

}  // namespace vyn::test
