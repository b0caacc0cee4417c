// The apply process of the updater tests: the same entry the application's binary has.
#include <string>
#include <vector>

#include "desktop/platform/updater/apply_mode.hpp"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    return vyn::desktop::platform::run_apply_mode(args, "tech.tovra.softphone").value_or(3);
}
