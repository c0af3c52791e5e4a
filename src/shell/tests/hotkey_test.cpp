// The hotkey thread: the combination as X knows it, a key press under a real
// X server and the screensaver's signal on a real session bus.
#include <gtest/gtest.h>
#include <X11/X.h>
#include <X11/keysym.h>
#include <gio/gio.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "shell/hotkey.hpp"

namespace qm::shell {
namespace {

TEST(HotkeyCombo, MapsModifiersAndKeysToX) {
    using features::Hotkey;
    struct Case {
        const char* what;
        Hotkey key;
        std::optional<std::pair<unsigned long, unsigned int>> want;
    } cases[] = {
        {"ctrl+alt+l", {features::kModControl | features::kModAlt, 'L'}, {{XK_l, ControlMask | Mod1Mask}}},
        {"shift+win+f12", {features::kModShift | features::kModWin, 0x7B}, {{XK_F12, ShiftMask | Mod4Mask}}},
        {"digit", {0, '7'}, {{XK_7, 0u}}},
        {"f24", {0, 0x87}, {{XK_F24, 0u}}},
        {"no key", {features::kModControl, std::nullopt}, std::nullopt},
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

// Both in one test: the thread starts once per process.
TEST(PanicHotkey, KeyPressAndScreensaverRaiseTheirFlags) {
    if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "needs an X display and a session bus (run under xvfb-run and dbus-run-session)";
    features::set_panic_hotkey("Ctrl+Alt+K");
    start_panic_hotkey_thread("Ctrl+Alt+L");
    EXPECT_TRUE(raised_after(features::panic_requested(), [] { (void)std::system("xdotool key ctrl+alt+k"); }));
    EXPECT_FALSE(features::session_lock_seen());

    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus, nullptr);
    auto emit = [bus](gboolean active) {
        g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
                                      "ActiveChanged", g_variant_new("(b)", active), nullptr);
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    };
    emit(FALSE);  // the screen coming back locks nothing
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(features::session_lock_seen());
    EXPECT_TRUE(raised_after(features::session_lock_seen(), [&] { emit(TRUE); }));
    EXPECT_FALSE(features::panic_requested());
    g_object_unref(bus);
}

}  // namespace
}  // namespace qm::shell
