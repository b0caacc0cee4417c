/*
 * Turns successive JSON snapshots of a log ring into only the lines not yet handed out. Each
 * snapshot is rendered to text lines, and these are compared with the previous snapshot's last
 * line.
 */
#include "desktop/logs/pump/core_log_lines.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/json/reader.hpp"

namespace vyn::desktop::logs {
namespace {

std::vector<std::string> render_elements(const nlohmann::json& array) {
    std::vector<std::string> lines;
    lines.reserve(array.size());
    // nlohmann objects keep their keys sorted, so a compact dump is already in
    // alphabetical key order.
    for (const auto& element : array)
        lines.push_back(element.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    return lines;
}

}  // namespace

std::vector<std::string> render_ring_lines(std::string_view ring_json) {
    auto document = json::parse(ring_json);
    if (!document) return {};
    if (document->is_array()) return render_elements(*document);
    if (document->is_object()) {
        for (const auto& [key, value] : document->items())
            if (value.is_array()) return render_elements(value);
    }
    return {};
}

std::vector<std::string> CoreLogLines::take_new(std::string_view ring_json) {
    std::vector<std::string> current = render_ring_lines(ring_json);
    std::vector<std::string> fresh;
    // An empty or unparsable snapshot also empties previous_, so the following one is returned
    // whole.
    if (previous_.empty() || current.empty()) {
        fresh = current;
    } else {
        // Searching backwards finds the latest duplicate, and base() points just past it: with "b"
        // remembered, a b c b d yields only d.
        const auto last = std::find(current.rbegin(), current.rend(), previous_.back());
        fresh.assign(last == current.rend() ? current.begin() : last.base(), current.end());
    }
    previous_ = std::move(current);
    return fresh;
}

}  // namespace vyn::desktop::logs
