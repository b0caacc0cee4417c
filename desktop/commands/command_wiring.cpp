#include "desktop/commands/command_wiring.hpp"

namespace vyn::desktop::commands {

CommandWiring::CommandWiring() : bodies_(command_table().size()), at_once_(command_table().size()) {}

std::vector<std::string_view> CommandWiring::unbound_names() const {
    std::vector<std::string_view> names;
    for (std::size_t row = 0; row < bodies_.size(); ++row) {
        if (!bodies_[row]) names.push_back(command_table()[row].name);
    }
    return names;
}

std::size_t CommandWiring::row_of(std::string_view name) {
    auto row = find_command(name);
    if (!row) throw std::logic_error("no command " + std::string(name));
    return *row;
}

}  // namespace vyn::desktop::commands
