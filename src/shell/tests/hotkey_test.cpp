// The hotkey thread: the combination as X knows it, a key press under a real
// X server and the screensaver's signal on a real session bus.
#include <gtest/gtest.h>
#include <X11/X.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gio/gio.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "shell/hotkey.hpp"

namespace qm::shell {
namespace {

TEST(HotkeyCombo, MapsModifiersAndKeysToX) {
    using panic::Hotkey;
    struct Case {
        const char* what;
        Hotkey key;
        std::optional<std::pair<unsigned long, unsigned int>> want;
    } cases[] = {
        {"ctrl+alt+l", {panic::kModControl | panic::kModAlt, 'L'}, {{XK_l, ControlMask | Mod1Mask}}},
        {"shift+win+f12", {panic::kModShift | panic::kModWin, 0x7B}, {{XK_F12, ShiftMask | Mod4Mask}}},
        {"digit", {0, '7'}, {{XK_7, 0u}}},
        {"f24", {0, 0x87}, {{XK_F24, 0u}}},
        {"no key", {panic::kModControl, std::nullopt}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = x11_combo(c.key);
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.what;
        if (!got) continue;
        EXPECT_EQ(got->keysym, c.want->first) << c.what;
        EXPECT_EQ(got->modifiers, c.want->second) << c.what;
    }
}

// Waits for `flag`, running `poke` again every 200 ms (the grab or the
// subscription may not be in place yet); gives up after 10 s.
template <class Poke>
bool raised_after(std::atomic<bool>& flag, Poke poke) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        poke();
        for (int i = 0; i < 20; ++i) {
            if (flag.exchange(false)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    return false;
}

// Whether another client holds Ctrl+Alt+<keysym> on the root window: X
// refuses our own grab of it with BadAccess.
int g_grab_error = 0;
bool held_elsewhere(Display* d, KeySym sym) {
    const KeyCode code = XKeysymToKeycode(d, sym);
    const unsigned int mods = ControlMask | Mod1Mask;
    g_grab_error = 0;
    XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent* e) {
        g_grab_error = e->error_code;
        return 0;
    });
    XGrabKey(d, code, mods, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync);
    XSync(d, False);
    XUngrabKey(d, code, mods, DefaultRootWindow(d));
    XSync(d, False);
    XSetErrorHandler(previous);
    return g_grab_error == BadAccess;
}

// Asks `held_elsewhere` every 50 ms until it answers `want`; gives up after 10 s.
bool becomes(Display* d, KeySym sym, bool want) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        if (held_elsewhere(d, sym) == want) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

constexpr const char* kSessionPath = "/org/freedesktop/login1/session/_31";

// Stands in for logind on the private bus: it names our session.
void serve_login_manager(GDBusConnection* bus) {
    static const char* kXml =
        "<node><interface name='org.freedesktop.login1.Manager'>"
        "<method name='GetSessionByPID'><arg type='u' direction='in'/><arg type='o' direction='out'/></method>"
        "</interface></node>";
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
           GDBusMethodInvocation* call, gpointer) {
            g_dbus_method_invocation_return_value(call, g_variant_new("(o)", kSessionPath));
        },
        nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus, "/org/freedesktop/login1", info->interfaces[0], &vtable, nullptr,
                                      nullptr, nullptr);
    g_dbus_node_info_unref(info);
    GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "RequestName",
                                              g_variant_new("(su)", "org.freedesktop.login1", 0u), nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (r) g_variant_unref(r);
}

// All in one test: the thread starts once per process. The private session
// bus stands in for the system bus as well.
TEST(PanicHotkey, KeyPressLogindAndScreensaverRaiseTheirFlags) {
    const char* session_bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!std::getenv("DISPLAY") || !session_bus)
        GTEST_SKIP() << "needs an X display and a session bus (run under xvfb-run and dbus-run-session)";
    setenv("DBUS_SYSTEM_BUS_ADDRESS", session_bus, 1);
    GDBusConnection* logind = g_dbus_connection_new_for_address_sync(
        session_bus, static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    ASSERT_NE(logind, nullptr);
    serve_login_manager(logind);
    panic::set_panic_hotkey("Ctrl+Alt+K");
    // The thread asks for its session first; `serve` answers it from here.
    start_panic_hotkey_thread("Ctrl+Alt+L");
    auto serve = [] {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    };
    EXPECT_TRUE(raised_after(panic::session_lock_seen(), [&] {
        serve();
        g_dbus_connection_emit_signal(logind, nullptr, kSessionPath, "org.freedesktop.login1.Session", "Lock",
                                      nullptr, nullptr);
        g_dbus_connection_flush_sync(logind, nullptr, nullptr);
    })) << "logind's Lock";
    g_object_unref(logind);
    EXPECT_TRUE(raised_after(panic::panic_requested(), [] { (void)std::system("xdotool key ctrl+alt+k"); }));
    EXPECT_FALSE(panic::session_lock_seen());

    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus, nullptr);
    auto emit = [bus](gboolean active) {
        g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
                                      "ActiveChanged", g_variant_new("(b)", active), nullptr);
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    };
    emit(FALSE);  // the screen coming back locks nothing
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(panic::session_lock_seen());
    EXPECT_TRUE(raised_after(panic::session_lock_seen(), [&] { emit(TRUE); }));
    EXPECT_FALSE(panic::panic_requested());
    g_object_unref(bus);

    // A new text moves the grab: the old combination is let go, the new one
    // is held and raises the flag.
    Display* probe = XOpenDisplay(nullptr);
    ASSERT_NE(probe, nullptr);
    EXPECT_TRUE(held_elsewhere(probe, XK_k));
    panic::set_panic_hotkey("Ctrl+Alt+J");
    EXPECT_TRUE(becomes(probe, XK_j, true));
    EXPECT_FALSE(held_elsewhere(probe, XK_k));
    EXPECT_TRUE(raised_after(panic::panic_requested(), [] { (void)std::system("xdotool key ctrl+alt+j"); }));
    // An invalid text leaves no hotkey at all.
    panic::set_panic_hotkey("Ctrl+Space");
    EXPECT_TRUE(becomes(probe, XK_j, false));
    EXPECT_FALSE(held_elsewhere(probe, XK_l)) << "the start text is no fallback for an invalid one";
    XCloseDisplay(probe);
}

}  // namespace
}  // namespace qm::shell
