/*
 * Converts the main window's geometry to and from its JSON file text, with one description serving
 * both directions so that field names cannot drift apart.
 */
#include "desktop/integration/saved_window.hpp"

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "desktop/integration/desktop_file_text.hpp"

namespace vyn::desktop::integration {

inline auto json_describe(json::tag_t<SavedWindow>) {
    // A text without the maximised flag still reads, as false; a missing position or size refuses
    // the record.
    return json::record<SavedWindow>("SavedWindow", json::required("x", &SavedWindow::x),
                                     json::required("y", &SavedWindow::y),
                                     json::required("width", &SavedWindow::width),
                                     json::required("height", &SavedWindow::height),
                                     json::defaulted("maximized", &SavedWindow::maximized, false));
}

std::optional<SavedWindow> parse_saved_window(std::string_view text) {
    // Checked before the text is parsed as JSON.
    if (!desktop_file_text_acceptable(text)) return std::nullopt;
    auto window = json::read<SavedWindow>(text);
    if (!window) return std::nullopt;
    return *window;
}

std::string saved_window_file_text(const SavedWindow& window) {
    return json::write(window, json::Style::indented);
}

}  // namespace vyn::desktop::integration
