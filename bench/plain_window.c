/* The yardstick of bench/window_startup.sh: the plainest GTK 3 window with a
 * tree view, started and measured as the program is (exec to a shown frame
 * whose tree has a row on the accessibility bus). One top-level row with a
 * child, the window titled like the program, nothing else. */
#include <gtk/gtk.h>

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Kestrova");
    gtk_window_set_default_size(GTK_WINDOW(window), 1024, 768);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

    GtkTreeStore* store = gtk_tree_store_new(1, G_TYPE_STRING);
    GtkTreeIter top, child;
    gtk_tree_store_append(store, &top, NULL);
    gtk_tree_store_set(store, &top, 0, "System", -1);
    gtk_tree_store_append(store, &child, &top);
    gtk_tree_store_set(store, &child, 0, "Board", -1);

    GtkWidget* view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
    g_object_unref(store);
    gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(view), FALSE);
    gtk_tree_view_insert_column_with_attributes(GTK_TREE_VIEW(view), -1, "Node", gtk_cell_renderer_text_new(),
                                                "text", 0, NULL);
    GtkWidget* scroll = gtk_scrolled_window_new(NULL, NULL);
    gtk_container_add(GTK_CONTAINER(scroll), view);
    gtk_container_add(GTK_CONTAINER(window), scroll);

    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
