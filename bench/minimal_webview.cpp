// The baseline for the shell's start-up benchmark: the smallest WebKitGTK
// program that shows a page in a maximized window.
#include <gtk/gtk.h>
#include <webkit/webkit.h>

static void on_activate(GtkApplication* app, gpointer uri) {
    GtkWidget* window = gtk_application_window_new(app);
    gtk_window_set_title(GTK_WINDOW(window), "Minimal");
    gtk_window_maximize(GTK_WINDOW(window));
    GtkWidget* view = webkit_web_view_new();
    gtk_window_set_child(GTK_WINDOW(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), static_cast<const char*>(uri));
    gtk_window_present(GTK_WINDOW(window));
}

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    GtkApplication* app = gtk_application_new("example.kelv.bench.minimal", G_APPLICATION_NON_UNIQUE);
    g_signal_connect(app, "activate", G_CALLBACK(on_activate), argv[1]);
    char* args[] = {argv[0], nullptr};
    return g_application_run(G_APPLICATION(app), 1, args);
}
