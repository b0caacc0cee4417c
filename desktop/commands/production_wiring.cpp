/*
 * Copies the bodies and at_once entries that the command table carries into a new wiring, each at
 * its row's own index.
 */
#include "desktop/commands/production_wiring.hpp"

namespace vyn::desktop::commands {

CommandWiring production_wiring() {
    CommandWiring wiring;
    const auto table = command_table();
    for (std::size_t row = 0; row < table.size(); ++row) {
        if (table[row].body) wiring.bodies_[row] = table[row].body;
        if (table[row].at_once) wiring.at_once_[row] = table[row].at_once;
    }
    return wiring;
}

}  // namespace vyn::desktop::commands
