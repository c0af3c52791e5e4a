#include "shell/hotkey.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gio/gio.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace qm::shell {

namespace {

constexpr auto kPoll = std::chrono::milliseconds(50);

std::atomic<Display*> g_display{nullptr};
XErrorHandler g_previous_handler = nullptr;

// A grab refused because another program holds the combination is no fault
// of ours; errors of other displays (GTK's) go to their own handler.
int on_x_error(Display* d, XErrorEvent* e) {
    if (d == g_display.load()) return 0;
    return g_previous_handler ? g_previous_handler(d, e) : 0;
}

// The combination with every NumLock/CapsLock state, which X counts as modifiers.
constexpr std::array<unsigned int, 4> kLockVariants = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

class Grab {
public:
    explicit Grab(Display* d) : d_(d) {}
    void set(const std::optional<X11Combo>& combo) {
        clear();
        if (!combo) return;
        const KeyCode code = XKeysymToKeycode(d_, combo->keysym);
        if (code == 0) return;
        const Window root = DefaultRootWindow(d_);
        for (unsigned int v : kLockVariants)
            XGrabKey(d_, code, combo->modifiers | v, root, False, GrabModeAsync, GrabModeAsync);
        XSync(d_, False);
        code_ = code;
        mods_ = combo->modifiers;
    }
    void clear() {
        if (code_ == 0) return;
        const Window root = DefaultRootWindow(d_);
        for (unsigned int v : kLockVariants) XUngrabKey(d_, code_, mods_ | v, root);
        XSync(d_, False);
        code_ = 0;
    }

private:
    Display* d_;
    KeyCode code_ = 0;
    unsigned int mods_ = 0;
};

void on_lock_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member,
                    GVariant* params, gpointer) {
    if (g_strcmp0(member, "ActiveChanged") == 0) {
        gboolean active = FALSE;
        if (g_variant_is_of_type(params, G_VARIANT_TYPE("(b)"))) g_variant_get(params, "(b)", &active);
        if (!active) return;
    }
    panic::raise_session_lock();
}

// logind's Lock for this session on the system bus; the screensaver's
// ActiveChanged(true) on the session bus. Signals arrive in `ctx`.
void watch_session_lock() {
    if (GDBusConnection* system = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr)) {
        GVariant* reply = g_dbus_connection_call_sync(
            system, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
            "GetSessionByPID", g_variant_new("(u)", static_cast<guint32>(getpid())), G_VARIANT_TYPE("(o)"),
            G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        if (reply) {
            const gchar* path = nullptr;
            g_variant_get(reply, "(&o)", &path);
            g_dbus_connection_signal_subscribe(system, nullptr, "org.freedesktop.login1.Session", "Lock", path,
                                               nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_lock_signal, nullptr, nullptr);
            g_variant_unref(reply);
        }
    }
    if (GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        for (const char* iface : {"org.freedesktop.ScreenSaver", "org.gnome.ScreenSaver"})
            g_dbus_connection_signal_subscribe(session, nullptr, iface, "ActiveChanged", nullptr, nullptr,
                                               G_DBUS_SIGNAL_FLAGS_NONE, on_lock_signal, nullptr, nullptr);
    }
}

void hotkey_thread(std::string start_text, Display* d) {
    pthread_setname_np(pthread_self(), "qm-hotkey");
    GMainContext* ctx = g_main_context_new();
    g_main_context_push_thread_default(ctx);
    watch_session_lock();

    std::optional<Grab> grab;
    if (d) {
        g_display.store(d);
        grab.emplace(d);
    }
    std::string registered;
    for (;;) {
        std::string text = panic::panic_hotkey_text();
        if (text.empty()) text = start_text;
        if (grab && text != registered) {
            const auto key = panic::parse_hotkey(text);
            const auto combo = key ? x11_combo(*key) : std::nullopt;
            grab->set(combo);
            // An invalid text is read again on the next round.
            registered = combo ? text : std::string();
        }
        while (d && XPending(d) > 0) {
            XEvent ev;
            XNextEvent(d, &ev);
            if (ev.type == KeyPress) panic::raise_panic();
        }
        while (g_main_context_iteration(ctx, FALSE)) {
        }
        // A press wakes us at once; the text and the bus wait for the round.
        if (d) {
            pollfd x{ConnectionNumber(d), POLLIN, 0};
            (void)::poll(&x, 1, static_cast<int>(kPoll.count()));
        } else {
            std::this_thread::sleep_for(kPoll);
        }
    }
}

}  // namespace

std::optional<X11Combo> x11_combo(const panic::Hotkey& key) {
    if (!key.key) return std::nullopt;
    X11Combo out;
    const std::uint32_t k = *key.key;
    if (k >= 'A' && k <= 'Z')
        out.keysym = XK_a + (k - 'A');
    else if (k >= '0' && k <= '9')
        out.keysym = XK_0 + (k - '0');
    else if (k >= panic::kKeyF1 && k < panic::kKeyF1 + 24)
        out.keysym = XK_F1 + (k - panic::kKeyF1);
    else
        return std::nullopt;
    if (key.modifiers & panic::kModAlt) out.modifiers |= Mod1Mask;
    if (key.modifiers & panic::kModControl) out.modifiers |= ControlMask;
    if (key.modifiers & panic::kModShift) out.modifiers |= ShiftMask;
    if (key.modifiers & panic::kModWin) out.modifiers |= Mod4Mask;
    return out;
}

void start_panic_hotkey_thread(std::string start_text) {
    static std::once_flag once;
    std::call_once(once, [&] {
        XInitThreads();
        g_previous_handler = XSetErrorHandler(on_x_error);
        // Opened here, not on the thread: a program that ends right after
        // its start would otherwise tear Xlib down under a connection still
        // being made there, and crash on its way out.
        std::thread(hotkey_thread, std::move(start_text), XOpenDisplay(nullptr)).detach();
    });
}

}  // namespace qm::shell
