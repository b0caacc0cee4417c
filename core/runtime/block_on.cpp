#include "core/runtime/block_on.hpp"

namespace vyn::runtime::detail {

void check_block_on_allowed() {
    // Waiting here on a thread that must run the work would never return.
    if (Runtime::in_worker_thread()) {
        throw std::logic_error("block_on called from a runtime thread");
    }
}

}  // namespace vyn::runtime::detail
