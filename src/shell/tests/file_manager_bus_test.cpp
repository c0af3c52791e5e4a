// The real D-Bus call, against a stand-in file manager on a private session
// bus. Runs under dbus-run-session (see tests/ctest/shell.cmake); without a
// session bus it is skipped.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/file_manager.hpp"

namespace qm::shell {
namespace {

constexpr const char* kXml =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' name='URIs' direction='in'/>"
    "<arg type='s' name='StartupId' direction='in'/></method>"
    "</interface></node>";

// Owns org.freedesktop.FileManager1 on its own connection and thread, and
// records the calls it gets.
class StandInFileManager {
public:
    StandInFileManager() {
        std::promise<void> ready;
        auto started = ready.get_future();
        thread_ = std::thread([this, &ready] { run(ready); });
        started.wait();
    }
    ~StandInFileManager() {
        g_main_loop_quit(loop_);
        thread_.join();
    }
    std::vector<std::pair<std::vector<std::string>, std::string>> calls() {
        std::lock_guard lk(m_);
        return calls_;
    }

private:
    void run(std::promise<void>& ready) {
        GMainContext* ctx = g_main_context_new();
        g_main_context_push_thread_default(ctx);
        loop_ = g_main_loop_new(ctx, FALSE);
        GError* error = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
            address, GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        g_free(address);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
        static const GDBusInterfaceVTable vtable = {
            +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                GDBusMethodInvocation* invocation, gpointer self) {
                auto* me = static_cast<StandInFileManager*>(self);
                GVariantIter* it = nullptr;
                const gchar* startup = nullptr;
                g_variant_get(params, "(as&s)", &it, &startup);
                std::vector<std::string> uris;
                const gchar* uri = nullptr;
                while (g_variant_iter_next(it, "&s", &uri)) uris.emplace_back(uri);
                g_variant_iter_free(it);
                {
                    std::lock_guard lk(me->m_);
                    me->calls_.emplace_back(std::move(uris), startup);
                }
                g_dbus_method_invocation_return_value(invocation, nullptr);
            },
            nullptr, nullptr, {}};
        g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable, this,
                                          nullptr, nullptr);
        GVariant* owned = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.freedesktop.FileManager1", 4u /* do not queue */), nullptr,
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (owned) g_variant_unref(owned);
        ready.set_value();
        g_main_loop_run(loop_);
        g_object_unref(bus);
        g_dbus_node_info_unref(node);
        g_main_loop_unref(loop_);
        g_main_context_pop_thread_default(ctx);
        g_main_context_unref(ctx);
    }

    std::thread thread_;
    GMainLoop* loop_ = nullptr;
    std::mutex m_;
    std::vector<std::pair<std::vector<std::string>, std::string>> calls_;
};

// Calls show_items and runs this thread's main context until it answers.
bool show(GioFileManager& fm, const std::vector<std::string>& paths) {
    GMainContext* ctx = g_main_context_new();
    g_main_context_push_thread_default(ctx);
    std::optional<bool> answer;
    fm.show_items(paths, [&](bool shown) { answer = shown; });
    while (!answer) g_main_context_iteration(ctx, TRUE);
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
    return *answer;
}

TEST(FileManagerBus, ShowItemsTakesTheUrisAsOneList) {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs a session bus (dbus-run-session)";
    GioFileManager fm;
    EXPECT_FALSE(show(fm, {"/tmp/x"})) << "nobody owns the name yet";

    StandInFileManager stand_in;
    EXPECT_TRUE(show(fm, {"/home/moi/Mes documents/l'été 100%.txt"}));
    const auto calls = stand_in.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, std::vector<std::string>{"file:///home/moi/Mes%20documents/l'%C3%A9t%C3%A9%20100%25.txt"});
    EXPECT_EQ(calls[0].second, "");
}

}  // namespace
}  // namespace qm::shell
