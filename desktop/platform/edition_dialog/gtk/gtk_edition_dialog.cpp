#include <gtk/gtk.h>

#include <string>

#include "desktop/platform/edition_dialog/edition_dialog.hpp"

namespace vyn::desktop::platform {

bool show_gtk_edition_dialog(std::string_view title, std::string_view body) {
    if (gdk_display_get_default() == nullptr && !gtk_init_check(nullptr, nullptr)) return false;
    const std::string text(body);
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s",
                                               text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), std::string(title).c_str());
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    (void)gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    while (gtk_events_pending()) gtk_main_iteration();
    return true;
}

}  // namespace vyn::desktop::platform
