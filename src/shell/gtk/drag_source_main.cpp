// A window of another program that offers one file for dragging, for the desktop drop tests.
//
// Usage: drag_source <x> <y> <file address>
// Shows a 160x160 window near (x, y) whose whole area starts a drag of "text/uri-list" with
// the one address. Tells standard output, one line each: "at X Y W H" (the area on the
// screen) whenever it moves, "ready" once shown, "data" when the target asks for the files,
// and "end" once a drag is over ("failed" first when nobody took it).
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtk/gtk.h>

namespace {

std::string g_address;

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

void report_area(GtkWidget* area) {
    GdkWindow* window = gtk_widget_get_window(area);
    if (!window) return;
    gint x = 0, y = 0;
    gdk_window_get_origin(window, &x, &y);
    GtkAllocation allocation;
    gtk_widget_get_allocation(area, &allocation);
    std::printf("at %d %d %d %d\n", x + allocation.x, y + allocation.y, allocation.width,
                allocation.height);
    std::fflush(stdout);
}

void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
    gchar* uris[] = {g_address.data(), nullptr};
    gtk_selection_data_set_uris(data, uris);
    say("data");
}

// No snap-back animation: the drag is over at once.
gboolean on_failed(GtkWidget*, GdkDragContext*, GtkDragResult, gpointer) {
    say("failed");
    return TRUE;
}

void on_end(GtkWidget*, GdkDragContext*, gpointer) {
    say("end");
}

gboolean on_configure(GtkWidget* area, GdkEvent*) {
    report_area(area);
    return FALSE;
}

gboolean on_map(GtkWidget* area, GdkEvent*) {
    report_area(area);
    say("ready");
    return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: drag_source <x> <y> <file address>\n");
        return 2;
    }
    g_address = argv[3];

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "drag source");
    gtk_window_set_default_size(GTK_WINDOW(window), 160, 160);
    gtk_window_move(GTK_WINDOW(window), std::atoi(argv[1]), std::atoi(argv[2]));
    GtkWidget* area = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(area), gtk_label_new("file"));
    gtk_container_add(GTK_CONTAINER(window), area);

    const GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
    gtk_drag_source_set(area, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
    g_signal_connect(area, "drag-data-get", G_CALLBACK(on_data_get), nullptr);
    g_signal_connect(area, "drag-failed", G_CALLBACK(on_failed), nullptr);
    g_signal_connect(area, "drag-end", G_CALLBACK(on_end), nullptr);
    g_signal_connect_swapped(window, "configure-event", G_CALLBACK(on_configure), area);
    g_signal_connect_swapped(window, "map-event", G_CALLBACK(on_map), area);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
