#include "shell/gtk/dialogs.h"

namespace shell::gtk::detail {
namespace {

GtkMessageType message_type(MessageKind kind) {
    switch (kind) {
        case MessageKind::Warning:
            return GTK_MESSAGE_WARNING;
        case MessageKind::Error:
            return GTK_MESSAGE_ERROR;
        case MessageKind::Info:
            break;
    }
    return GTK_MESSAGE_INFO;
}

template <class F>
void on_response(GtkDialog* dialog, F answer) {
    auto* heap = new F(std::move(answer));
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer raw) {
            auto* answer = static_cast<F*>(raw);
            (*answer)(dialog, response);
            gtk_widget_destroy(GTK_WIDGET(dialog));
        }),
        heap, [](gpointer raw, GClosure*) { delete static_cast<F*>(raw); }, GConnectFlags{});
}

}  // namespace

void show_message(GtkWindow* parent, MessageDialog dialog, std::function<void(bool)> answer) {
    GtkWidget* widget =
        gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, message_type(dialog.kind),
                               GTK_BUTTONS_NONE, "%s", dialog.title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(widget), "%s",
                                             dialog.message.c_str());
    gtk_window_set_title(GTK_WINDOW(widget), dialog.title.c_str());
    gtk_dialog_add_button(GTK_DIALOG(widget), dialog.cancel_label.c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(widget), dialog.ok_label.c_str(), GTK_RESPONSE_ACCEPT);
    gtk_dialog_set_default_response(GTK_DIALOG(widget), GTK_RESPONSE_CANCEL);
    gtk_window_set_keep_above(GTK_WINDOW(widget), TRUE);
    on_response(GTK_DIALOG(widget), [answer = std::move(answer)](GtkDialog*, gint response) {
        answer(response == GTK_RESPONSE_ACCEPT);
    });
    gtk_widget_show(widget);
}

void pick_file(GtkWindow* parent, OpenFileDialog dialog,
               std::function<void(std::optional<std::filesystem::path>)> answer) {
    GtkWidget* widget =
        gtk_file_chooser_dialog_new(dialog.title.empty() ? "Open File" : dialog.title.c_str(),
                                    parent, GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
                                    GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(widget), FALSE);
    if (!dialog.extensions.empty()) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, dialog.filter_name.c_str());
        for (const auto& extension : dialog.extensions) {
            gtk_file_filter_add_pattern(filter, ("*." + extension).c_str());
        }
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(widget), filter);
    }
    on_response(GTK_DIALOG(widget), [answer = std::move(answer)](GtkDialog* dialog, gint response) {
        if (response != GTK_RESPONSE_ACCEPT) {
            answer(std::nullopt);
            return;
        }
        gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
        if (!chosen) {
            answer(std::nullopt);
            return;
        }
        std::filesystem::path path(chosen);
        g_free(chosen);
        answer(std::move(path));
    });
    gtk_widget_show(widget);
}

}  // namespace shell::gtk::detail
