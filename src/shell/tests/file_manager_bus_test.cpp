// The real D-Bus call, against a stand-in file manager on a private session
// bus. Runs under dbus-run-session (see tests/ctest/shell.cmake); without a
// session bus it is skipped.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/file_manager.hpp"
#include "shell/tests/bus_stand_in.hpp"

namespace qm::shell {
namespace {

constexpr const char* kXml =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' name='URIs' direction='in'/>"
    "<arg type='s' name='StartupId' direction='in'/></method>"
    "</interface></node>";

// Owns org.freedesktop.FileManager1 and records the calls it gets.
class StandInFileManager {
public:
    // The copy is made under the same mutex that record takes, so the test reads a whole list,
    // never one being appended to.
    std::vector<std::pair<std::vector<std::string>, std::string>> calls() {
        std::lock_guard lk(m_);
        return calls_;
    }

private:
    // Unpacks the "(as s)" parameters. "&s" borrows the strings from the variant, the iterator
    // opened for "as" is freed by hand, and every URI is copied into a std::string before it is
    // stored.
    GVariant* record(GVariant* params) {
        GVariantIter* it = nullptr;
        const gchar* startup = nullptr;
        g_variant_get(params, "(as&s)", &it, &startup);
        std::vector<std::string> uris;
        const gchar* uri = nullptr;
        while (g_variant_iter_next(it, "&s", &uri)) uris.emplace_back(uri);
        g_variant_iter_free(it);
        std::lock_guard lk(m_);
        calls_.emplace_back(std::move(uris), startup);
        return nullptr;
    }

    std::mutex m_;
    std::vector<std::pair<std::vector<std::string>, std::string>> calls_;
    // Declared after m_ and calls_, so it is built after them and destroyed before them, while its
    // callback, which uses both through this, can still run.
    test::BusStandIn service_{kXml, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                              [this](const std::string&, GVariant* params) { return record(params); }};
};

// Calls show_items and runs this thread's main context until it answers.
bool show(GioFileManager& fm, const std::vector<std::string>& paths) {
    // A new context is pushed as thread-default, so the asynchronous call's completion is
    // dispatched to it. The loop below then iterates only this context until the callback has set
    // answer.
    GMainContext* ctx = g_main_context_new();
    g_main_context_push_thread_default(ctx);
    std::optional<bool> answer;
    fm.show_items(paths, [&](bool shown) { answer = shown; });
    while (!answer) g_main_context_iteration(ctx, TRUE);
    // Popped before it is unreffed, since the thread-default stack still points at it until then.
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
