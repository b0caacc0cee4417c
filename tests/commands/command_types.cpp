#include "tests/commands/command_types.hpp"

#include <string_view>

#include "desktop/commands/argument_reader.hpp"
#include "desktop/commands/command_table.hpp"

namespace vyn::desktop::commands::test {
namespace {

using Json = nlohmann::ordered_json;

std::string type_of(const Json& shape);

// A record given by name, as the page always sends a command's arguments.
std::string object_of(const Json& fields) {
    if (fields.empty()) return "Record<string, never>";
    std::string out;
    for (const auto& field : fields) {
        // Only a required key must be sent; a std::optional member takes null as well (type_of).
        const bool required = field["presence"] == "required";
        out += (out.empty() ? "{ " : "; ") + field["key"].get<std::string>() + (required ? ": " : "?: ");
        out += type_of(field["type"]);
    }
    return out + " }";
}

// A nested record may also come as an array of its fields in declaration order; only a
// tail of defaulted fields may be left out.
std::string tuple_of(const Json& fields) {
    std::size_t needed = fields.size();
    while (needed > 0 && fields[needed - 1]["presence"] == "defaulted") --needed;
    std::string out = "[";
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) out += ", ";
        out += fields[i]["key"].get<std::string>() + (i < needed ? ": " : "?: ") + type_of(fields[i]["type"]);
    }
    out += "]";
    return out;
}

std::string type_of(const Json& shape) {
    const std::string kind = shape["kind"];
    if (kind == "string" || kind == "boolean" || kind == "number") return kind;
    if (kind == "any") return "unknown";
    if (kind == "optional") return type_of(shape["of"]) + " | null";
    if (kind == "list") {
        const std::string of = type_of(shape["of"]);
        return (of.find(' ') == std::string::npos ? of : "(" + of + ")") + "[]";
    }
    if (kind == "map") return "Record<string, " + type_of(shape["of"]) + ">";
    if (kind == "enumeration") {
        std::string out;
        for (const auto& word : shape["words"]) out += (out.empty() ? "" : " | ") + word.dump();
        return out;
    }
    return "(" + object_of(shape["fields"]) + " | " + tuple_of(shape["fields"]) + ")";
}

}  // namespace

nlohmann::ordered_json command_table_dump() {
    Json commands = Json::array();
    for (const auto& row : command_table()) {
        commands.push_back({{"name", row.name}, {"args", row.args->shape()}});
    }
    return {{"commands", std::move(commands)}};
}

std::string page_command_types(const nlohmann::ordered_json& dump) {
    std::string out =
        "// Generated from the host's command table: build/<preset>/tests/commands/command_table_dump --typescript\n"
        "// writes this file, and commands_tests fails while it differs from the table. Do not edit it.\n"
        "\n"
        "/** The arguments of every host command, by the command's name. */\n"
        "export interface HostCommandArgs {\n";
    for (const auto& command : dump["commands"]) {
        out += "  " + command["name"].get<std::string>() + ": " + object_of(command["args"]["fields"]) + ";\n";
    }
    out += "}\n";
    return out;
}

}  // namespace vyn::desktop::commands::test
