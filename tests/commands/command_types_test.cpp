// The page's command types against the host's table: a command the page names, or an
// argument it sends, that the table does not have fails the page's type check.

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/commands/command_types.hpp"
#include "tests/support/source_tree.hpp"
#include "tests/support/text_lines.hpp"

namespace vyn::desktop::commands::test {
namespace {

using vyn::test::lines_of;

std::string line_of(const std::string& declaration, const std::string& name) {
    std::istringstream lines(declaration);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("  " + name + ": ")) return line.substr(name.size() + 4);
    }
    return "<no line for " + name + ">";
}

TEST(CommandTypes, ThePageDeclarationIsTheTables) {
    std::ifstream file(vyn::test::source_file(kPageCommandTypesFile));
    ASSERT_TRUE(file) << kPageCommandTypesFile;
    std::ostringstream checked_in;
    checked_in << file.rdbuf();
    const auto page = lines_of(checked_in.str());
    const auto table = lines_of(page_command_types(command_table_dump()));
    // The first line that differs says which command to look at.
    std::size_t line = 0;
    while (line < page.size() && line < table.size() && page[line] == table[line]) ++line;
    const auto at = [line](const std::vector<std::string>& lines) {
        return line < lines.size() ? lines[line] : std::string("<end of file>");
    };
    EXPECT_EQ(at(page), at(table)) << kPageCommandTypesFile << ":" << line + 1
                                   << " differs from the command table; write the file again with "
                                   << "build/dev/tests/commands/command_table_dump --typescript > "
                                   << kPageCommandTypesFile;
}

TEST(CommandTypes, EachArgumentTypeIsWhatItsReaderTakes) {
    struct Case {
        std::string name;
        std::string type;
    };
    const Case cases[] = {
        {"softphone_register", "Record<string, never>;"},
        // Required, and optional (absent or null).
        {"softphone_dial", "{ target: string; pendingId?: string | null };"},
        {"softphone_poll_inbound", "{ timeoutMs: number };"},
        {"set_meeting_origins", "{ origins: string[] };"},
        // A nested record as an object or as its fields in order; a tail of defaulted fields
        // may be left out of the array.
        {"set_notification_labels",
         "{ labels: ({ incomingTitle?: string; unknownCaller?: string; answer?: string; decline?: string; "
         "missedTitle?: string } | [incomingTitle?: string, unknownCaller?: string, answer?: string, "
         "decline?: string, missedTitle?: string]) };"},
        {"softphone_http",
         "{ request: ({ method: string; url: string; headers: (({ name: string; value: string } | "
         "[name: string, value: string]))[]; body_b64?: string | null } | [method: string, url: string, "
         "headers: (({ name: string; value: string } | [name: string, value: string]))[], "
         "body_b64: string | null]) };"},
    };
    const std::string declaration = page_command_types(command_table_dump());
    for (const auto& c : cases) EXPECT_EQ(line_of(declaration, c.name), c.type) << c.name;
}

}  // namespace
}  // namespace vyn::desktop::commands::test
