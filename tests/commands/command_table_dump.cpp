// Prints the command table's names and argument shapes as JSON, or with --typescript the
// page's declaration of them (web/app/host-commands.ts).

#include <cstdio>
#include <string_view>

#include "tests/commands/command_types.hpp"

int main(int argc, char** argv) {
    using namespace vyn::desktop::commands::test;
    const auto dump = command_table_dump();
    if (argc == 2 && std::string_view(argv[1]) == "--typescript") {
        std::fputs(page_command_types(dump).c_str(), stdout);
    } else if (argc == 1) {
        std::puts(dump.dump(2).c_str());
    } else {
        std::fputs("usage: command_table_dump [--typescript]\n", stderr);
        return 2;
    }
    return 0;
}
