// Notifications through libnotify, against a stand-in notification server on
// a private session bus: the application name the desktop is told follows
// the disguise. Runs under dbus-run-session (see tests/ctest/shell.cmake);
// without a session bus it is skipped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "shell/notifications.hpp"
#include "shell/tests/bus_stand_in.hpp"

namespace qm::shell {
namespace {

// Introspection data for the notification server. Notify takes its eight inputs (application name,
// id to replace, icon, summary, body, actions, hints, timeout) and returns a uint id. The three
// other methods are declared so that calls to them can be answered.
constexpr const char* kXml =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='u' direction='out'/></method>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
    "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "</interface></node>";

// Records the application name and summary of each notification.
class StandInNotificationServer {
public:
    // The copy is made under the lock that answer takes when it records, so the test sees a
    // consistent list.
    std::vector<std::pair<std::string, std::string>> shown() {
        std::lock_guard lk(m_);
        return shown_;
    }

private:
    // Answers by method name. GetCapabilities reports only "body", and GetServerInformation
    // returns fixed strings. Notify is recorded, and any other method gets nullptr back.
    GVariant* answer(const std::string& method, GVariant* params) {
        if (method == "GetCapabilities") return g_variant_new_parsed("(@as ['body'],)");
        if (method == "GetServerInformation") return g_variant_new("(ssss)", "stand-in", "test", "1", "1.2");
        if (method != "Notify") return nullptr;
        const gchar* app = nullptr;
        const gchar* summary = nullptr;
        // Child 0 is the application name and child 3 the summary. "&s" borrows them from params,
        // and emplace_back copies them into std::string.
        g_variant_get_child(params, 0, "&s", &app);
        g_variant_get_child(params, 3, "&s", &summary);
        std::lock_guard lk(m_);
        shown_.emplace_back(app, summary);
        // The list size after the append is returned as the id, so the ids run 1, 2, 3 and are
        // never 0.
        return g_variant_new("(u)", static_cast<guint32>(shown_.size()));
    }

    std::mutex m_;
    std::vector<std::pair<std::string, std::string>> shown_;
    // The last member, so it is destroyed before m_ and shown_, which its callback reaches through
    // this.
    test::BusStandIn service_{kXml, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                              [this](const std::string& method, GVariant* params) { return answer(method, params); }};
};

// Sends three notifications and changes the name between them. Each record must carry the name in
// force when it was sent, and the first must carry the default name.
TEST(NotificationsBus, TheApplicationNameFollowsWhatTheDisguiseSets) {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs a session bus (dbus-run-session)";
    StandInNotificationServer server;
    DesktopNotifications notifications;
    const auto show = [&](const char* summary) {
        auto shown = notifications.notify(summary, "corps");
        // ASSERT in a void lambda returns only from the lambda: a failed notify is reported, and
        // the test goes on to the final check.
        ASSERT_TRUE(shown.ok()) << shown.error();
    };
    show("un");
    notifications.set_app_name("Calculatrice");
    show("deux");
    notifications.set_app_name("Quillmere");
    show("trois");
    EXPECT_EQ(server.shown(), (std::vector<std::pair<std::string, std::string>>{
                                  {"Quillmere", "un"}, {"Calculatrice", "deux"}, {"Quillmere", "trois"}}));
}

}  // namespace
}  // namespace qm::shell
