// Files dragged from the file manager onto the web view become the page's
// "qm-drag-*" events; WebKit never sees these drags, so it cannot navigate
// to a dropped file.
#include <nlohmann/json.hpp>

#include "shell/shell.hpp"

namespace qm::shell {

namespace {

// One process-wide state shared by the four drag handlers, which are connected without user data;
// install_file_drops points it at the shell last installed.
struct DropState {
    Shell* shell = nullptr;
    // Identifies the drag in progress, so only the first motion of a new drag fetches its paths
    // and later motions report just the position.
    GdkDragContext* drag = nullptr;  // the drag whose paths were asked for
    bool dropping = false;
};

DropState& state() {
    static DropState s;
    return s;
}

GdkAtom uri_list() { return gdk_atom_intern_static_string("text/uri-list"); }

bool offers_uris(GdkDragContext* context) {
    for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
        if (GDK_POINTER_TO_ATOM(t->data) == uri_list()) return true;
    }
    return false;
}

nlohmann::json position(int x, int y) { return {{"x", x}, {"y", y}}; }

void emit(const char* event, const nlohmann::json& payload) {
    if (state().shell) dispatch_event(*state().shell, event, payload.dump());
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer) {
    // Returning TRUE ends the signal here, so the view's own drag handling never runs; drags that
    // offer no URI list are told no action is possible.
    if (!offers_uris(context)) {
        gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
        return TRUE;
    }
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    // Clearing dropping first makes on_data send this drag's paths as qm-drag-enter rather than as
    // a drop.
    if (state().drag != context) {
        state().drag = context;
        state().dropping = false;
        gtk_drag_get_data(widget, context, uri_list(), time);  // answers with qm-drag-enter
    } else {
        emit("qm-drag-over", {{"position", position(x, y)}});
    }
    return TRUE;
}

void on_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer) {
    g_signal_stop_emission_by_name(widget, "drag-leave");
    // GTK sends drag-leave just before drag-drop, so during a drop the remembered drag is kept for
    // on_data to finish.
    if (!state().dropping) state().drag = nullptr;
    emit("qm-drag-leave", nullptr);
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) {
    if (!offers_uris(context)) {
        gtk_drag_finish(context, FALSE, FALSE, time);
        return TRUE;
    }
    state().drag = context;
    // Marks the drop so that on_data sends qm-drag-drop and then finishes and forgets the drag.
    state().dropping = true;
    gtk_drag_get_data(widget, context, uri_list(), time);  // answers with qm-drag-drop
    return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint x, gint y, GtkSelectionData* data, guint,
             guint time, gpointer) {
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    nlohmann::json paths = nlohmann::json::array();
    if (gchar** uris = gtk_selection_data_get_uris(data)) {
        for (gchar** u = uris; *u; ++u) {
            // Only local files become paths; other addresses are ignored.
            if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
                paths.push_back(path);
                g_free(path);
            }
        }
        g_strfreev(uris);
    }
    const bool drop = state().dropping;
    emit(drop ? "qm-drag-drop" : "qm-drag-enter", {{"paths", paths}, {"position", position(x, y)}});
    if (drop) {
        // The drop is reported to the source as successful only when at least one local path came
        // through.
        gtk_drag_finish(context, !paths.empty(), FALSE, time);
        state().drag = nullptr;
        state().dropping = false;
    }
}

}  // namespace

void install_file_drops(Shell& shell, GtkWidget* view) {
    state().shell = &shell;
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), nullptr);
    g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), nullptr);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), nullptr);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), nullptr);
}

}  // namespace qm::shell
