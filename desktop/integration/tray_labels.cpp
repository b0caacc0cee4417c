/*
 * Builds the tray's label record from a product name and converts it to and from JSON. Both
 * readers turn a refused record into an empty optional, so the reason for the refusal does not
 * reach the caller.
 */
#include "desktop/integration/tray_labels.hpp"

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "desktop/integration/tray_labels_record.hpp"

namespace vyn::desktop::integration {

TrayLabels tray_labels_for(std::string_view product_name) {
    TrayLabels labels;
    labels.status = std::string(product_name);
    labels.tooltip = std::string(product_name);
    // The defaults "Show " and "Quit " end in a space, so appending the name completes each menu
    // entry.
    labels.show += product_name;
    labels.quit += product_name;
    return labels;
}

std::optional<TrayLabels> parse_tray_labels(std::string_view text) {
    auto labels = json::read<TrayLabels>(text);
    if (!labels) return std::nullopt;
    return *labels;
}

std::optional<TrayLabels> tray_labels_from_value(const nlohmann::json& value) {
    if (!value.is_object() && !value.is_array()) return std::nullopt;
    auto labels = json::from_value<TrayLabels>(value);
    if (!labels) return std::nullopt;
    return *labels;
}

std::string tray_labels_json(const TrayLabels& labels) { return json::write(labels, json::Style::compact); }

}  // namespace vyn::desktop::integration
