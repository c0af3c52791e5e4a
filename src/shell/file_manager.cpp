#include "shell/file_manager.hpp"

#include <gio/gio.h>

#include <memory>

namespace qm::shell {

namespace {

std::string uri_of(const std::string& path) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string out = uri ? uri : "";
    g_free(uri);
    return out;
}

}  // namespace

void GioFileManager::show_items(const std::vector<std::string>& paths, std::function<void(bool)> done) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    g_clear_error(&error);
    if (!bus) {
        done(false);
        return;
    }
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    for (const auto& p : paths) {
        const std::string uri = uri_of(p);
        if (!uri.empty()) g_variant_builder_add(&uris, "s", uri.c_str());
    }
    auto* pending = new std::function<void(bool)>(std::move(done));
    g_dbus_connection_call(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void(bool)>> finish(static_cast<std::function<void(bool)>*>(data));
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
            if (reply) g_variant_unref(reply);
            (*finish)(reply != nullptr);
        },
        pending);
    g_object_unref(bus);
}

Status GioFileManager::open_folder(const std::string& folder) {
    const std::string uri = uri_of(folder);
    GError* error = nullptr;
    if (!uri.empty() && g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
    std::string why = error ? error->message : folder;
    g_clear_error(&error);
    return Err_text("impossible d'ouvrir le dossier : " + why);
}

}  // namespace qm::shell
