/*
 * Holds one process-wide set of notification texts and reads a new set from JSON. Reads and writes
 * go through one helper that runs a function under the lock, and readers get a copy.
 */
#include "desktop/integration/notify_labels.hpp"

#include <mutex>

#include "core/json/reader.hpp"
#include "core/runtime/poison_mutex.hpp"

namespace vyn::desktop::integration {
namespace {

runtime::PoisonMutex<std::optional<NotifyLabels>>& stored_labels() {
    static runtime::PoisonMutex<std::optional<NotifyLabels>> labels;
    return labels;
}

// Taken even when poisoned: the five texts are always whole.
template <class F>
auto with_labels(F&& fn) {
    // The error of a failed lock still carries the guard, so both branches hold the lock until the
    // function has run.
    auto guard = stored_labels().lock();
    auto taken = guard ? std::move(*guard) : std::move(guard.error()).into_guard();
    return fn(*taken);
}

}  // namespace

inline auto json_describe(json::tag_t<NotifyLabels>) {
    // A default-constructed record supplies the fallback texts, so they are written down in one
    // place, the struct.
    const NotifyLabels d;
    return json::record<NotifyLabels>(
        "NotifyLabels", json::defaulted("incomingTitle", &NotifyLabels::incoming_title, d.incoming_title),
        json::defaulted("unknownCaller", &NotifyLabels::unknown_caller, d.unknown_caller),
        json::defaulted("answer", &NotifyLabels::answer, d.answer),
        json::defaulted("decline", &NotifyLabels::decline, d.decline),
        json::defaulted("missedTitle", &NotifyLabels::missed_title, d.missed_title));
}

NotifyLabels default_notify_labels() { return NotifyLabels{}; }

NotifyLabels current_notify_labels() {
    // Reading does not fill an empty slot; it yields fresh defaults.
    return with_labels([](std::optional<NotifyLabels>& labels) { return labels.value_or(NotifyLabels{}); });
}

void set_notify_labels(NotifyLabels labels) {
    with_labels([&](std::optional<NotifyLabels>& stored) {
        stored = std::move(labels);
        return 0;
    });
}

std::optional<NotifyLabels> notify_labels_from_value(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    auto labels = json::from_value<NotifyLabels>(value);
    if (!labels) return std::nullopt;
    return *labels;
}

}  // namespace vyn::desktop::integration
