/*
 * Hands files and folders to the desktop. file_uri turns a path into a file URI.
 * open_with_default_app launches the default application for that URI and words a French error
 * from GIO's error code. GioFileManager uses these to open a folder. It also asks the session's
 * file manager over D-Bus to show items, reporting the outcome through a callback.
 */
#include "shell/file_manager.hpp"

#include <gio/gio.h>

#include <memory>

namespace qm::shell {

std::string file_uri(const std::string& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    gchar* uri = g_file_get_uri(file);
    g_object_unref(file);
    // A null URI becomes an empty string, which open_with_default_app treats as a failure without
    // calling GIO.
    std::string out = uri ? uri : "";
    g_free(uri);
    return out;
}

std::string launch_failure_reason(const GError* error) {
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED)) return "aucune application n'est associée à ce type.";
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND)) return "l'élément est introuvable.";
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED)) return "accès refusé.";
    return "le bureau n'a pas pu lancer l'application associée.";
}

Status open_with_default_app(const std::string& uri, std::string_view what) {
    GError* error = nullptr;
    // On an empty URI no launch happens and error stays null; g_error_matches is false for null,
    // so the general reason is used.
    if (!uri.empty() && g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
    std::string text = "Impossible d'ouvrir " + std::string(what) + " avec l'application par défaut du système.";
    text += " Détail : " + launch_failure_reason(error);
    g_clear_error(&error);
    return Err_text(std::move(text));
}

void GioFileManager::show_items(const std::vector<std::string>& paths, std::function<void(bool)> done) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    // The bus error text is discarded; without a bus the callback is told false at once.
    g_clear_error(&error);
    if (!bus) {
        done(false);
        return;
    }
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    for (const auto& p : paths) {
        const std::string uri = file_uri(p);
        // Paths that give no URI are dropped, so the call may name fewer items than were asked
        // for.
        if (!uri.empty()) g_variant_builder_add(&uris, "s", uri.c_str());
    }
    // The callback moves to the heap because the call completes later; the reply handler takes
    // ownership and deletes it after calling it once, and the 10'000 is the call timeout in
    // milliseconds.
    auto* pending = new std::function<void(bool)>(std::move(done));
    g_dbus_connection_call(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void(bool)>> finish(static_cast<std::function<void(bool)>*>(data));
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
            // A null reply (an error or timeout) makes the callback receive false; the reply's
            // content is not read.
            if (reply) g_variant_unref(reply);
            (*finish)(reply != nullptr);
        },
        pending);
    g_object_unref(bus);
}

Status GioFileManager::open_folder(const std::string& folder) {
    return open_with_default_app(file_uri(folder), "le dossier « " + folder + " »");
}

}  // namespace qm::shell
