/*
 * The constructor starts a thread with its own main context and returns only once the object is
 * registered and the bus name requested. Method calls are then dispatched on that thread, through
 * a static vtable, to answer_. The destructor ends that thread's loop and joins it, and run
 * releases the connection, node info, loop and context before returning.
 */
#pragma once
// A stand-in service on the session bus: it owns a well-known name on a
// connection and a thread of its own, and `answer` gives the reply of each
// method call it gets (null: an empty reply). For tests run under
// dbus-run-session.
#include <gio/gio.h>

#include <functional>
#include <future>
#include <string>
#include <thread>

namespace qm::shell::test {

class BusStandIn {
public:
    using Answer = std::function<GVariant*(const std::string& method, GVariant* params)>;

    BusStandIn(std::string xml, std::string name, std::string path, Answer answer)
        : xml_(std::move(xml)), name_(std::move(name)), path_(std::move(path)), answer_(std::move(answer)) {
        std::promise<void> ready;
        auto started = ready.get_future();
        // ready lives on the constructor's stack; the thread touches it only up to set_value, and
        // the wait below keeps it alive until then.
        thread_ = std::thread([this, &ready] { run(ready); });
        started.wait();
    }
    ~BusStandIn() {
        // loop_ is assigned before ready is signalled, so it exists here; quitting it lets run
        // release its objects and return.
        g_main_loop_quit(loop_);
        thread_.join();
    }
    BusStandIn(const BusStandIn&) = delete;
    BusStandIn& operator=(const BusStandIn&) = delete;

private:
    void run(std::promise<void>& ready) {
        GMainContext* ctx = g_main_context_new();
        // Made the thread default so the connection created below dispatches its calls on this
        // thread, not on the test's main context.
        g_main_context_push_thread_default(ctx);
        loop_ = g_main_loop_new(ctx, FALSE);
        // A connection of its own to the session bus, kept apart from any connection the test
        // itself opens.
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
            address, GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        g_free(address);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml_.c_str(), nullptr);
        // static because GIO keeps the pointer while the object is registered; one vtable serves
        // every instance, with self carrying the instance.
        static const GDBusInterfaceVTable vtable = {
            +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
                GDBusMethodInvocation* invocation, gpointer self) {
                // Runs on the service thread, so answer_ is called off the test's thread and must
                // be written for that.
                GVariant* reply = static_cast<BusStandIn*>(self)->answer_(method, params);
                g_dbus_method_invocation_return_value(invocation, reply);
            },
            nullptr, nullptr, {}};
        // Only the first interface described in the XML is served at the path.
        g_dbus_connection_register_object(bus, path_.c_str(), node->interfaces[0], &vtable, this, nullptr, nullptr);
        GVariant* owned = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", name_.c_str(), 4u /* do not queue */), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
            nullptr);
        if (owned) g_variant_unref(owned);
        // Signalled only after registration and the name request, so calls made once the
        // constructor returns find both.
        ready.set_value();
        g_main_loop_run(loop_);
        // Cleanup after the loop ends, in reverse of set-up, finishing with the context popped and
        // freed on the thread that pushed it.
        g_object_unref(bus);
        g_dbus_node_info_unref(node);
        g_main_loop_unref(loop_);
        g_main_context_pop_thread_default(ctx);
        g_main_context_unref(ctx);
    }

    std::string xml_, name_, path_;
    Answer answer_;
    std::thread thread_;
    GMainLoop* loop_ = nullptr;
};

}  // namespace qm::shell::test
