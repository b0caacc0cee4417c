#include "desktop/host_state/notify_labels.hpp"

#include <mutex>
#include <optional>
#include <utility>

namespace vyn::desktop {
namespace {

// A plain mutex: copying or replacing five texts cannot leave the record half-changed.
std::mutex labels_mutex;
std::optional<NotifyLabels> stored_labels;  // guarded by labels_mutex

}  // namespace

void store_notify_labels(NotifyLabels labels) {
    std::lock_guard lock(labels_mutex);
    stored_labels = std::move(labels);
}

NotifyLabels current_notify_labels() {
    std::lock_guard lock(labels_mutex);
    return stored_labels.value_or(NotifyLabels{});
}

}  // namespace vyn::desktop
