#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace vyn::desktop::commands::test {

// Every command of the table with the shape of its arguments:
// {"commands": [{"name": ..., "args": <shape>}, ...]} in table order.
nlohmann::ordered_json command_table_dump();

// The page's declaration of the commands (web/app/host-commands.ts) written from a dump.
std::string page_command_types(const nlohmann::ordered_json& dump);

// Where the page keeps that declaration, from the top of the source tree.
inline constexpr const char* kPageCommandTypesFile = "web/app/host-commands.ts";

}  // namespace vyn::desktop::commands::test
