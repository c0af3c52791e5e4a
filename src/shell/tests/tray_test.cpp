/*
 * Tests the shell's tray logic without a display. RecordingShell logs each ShellHandle call as a
 * string in call order, and the tests compare that log with the expected list. A last test builds
 * an unlocked app from the shipped app context with a fake HTTP seam. It checks that the update
 * check reports itself unconfigured and that installing sends no request.
 */
#include <gtest/gtest.h>

#include "shell/app_context.hpp"
#include "shell/tray.hpp"
#include "support/unlocked_app.hpp"
#include "support/update_signing.hpp"
#include "updater/update_check.hpp"

namespace qm::shell {
namespace {

// Records what the handlers ask of the shell, in order.
class RecordingShell final : public ShellHandle {
public:
    // Each override appends one string. emit, lock and quit also record their argument, so the
    // event name, lock reason and exit code are checked too.
    void show_main_window() override { calls.push_back("show"); }
    void hide_main_window() override { calls.push_back("hide"); }
    void emit(std::string_view event) override { calls.push_back("emit " + std::string(event)); }
    void lock_session(const std::string& reason) override { calls.push_back("lock " + reason); }
    void quit(int code) override { calls.push_back("quit " + std::to_string(code)); }
    commands::Core::CloseBehaviour close_behaviour() override { return behaviour; }

    // Set by the test before on_main_window_close reads it through close_behaviour.
    commands::Core::CloseBehaviour behaviour;
    std::vector<std::string> calls;
};

TEST(Tray, MenuEntriesInOrder) {
    std::vector<std::pair<std::string, std::string>> items;
    for (const auto& i : tray_menu()) items.emplace_back(i.id, i.text);
    // The separator shows up as an entry with an empty id and empty text, fourth in the list.
    EXPECT_EQ(items, (std::vector<std::pair<std::string, std::string>>{{"open", "Ouvrir Quillmere"},
                                                                       {"lock", "Verrouiller tout"},
                                                                       {"settings", "Paramètres"},
                                                                       {"", ""},
                                                                       {"quit", "Quitter"}}));
}

// The empty separator id and "Open" (which differs only in case) must produce no call at all, so
// ids match exactly and case counts. "settings" must show the window before it emits.
TEST(Tray, EachEntryDoesItsOneThing) {
    const struct {
        const char* id;
        std::vector<std::string> calls;
    } cases[] = {
        {"open", {"show"}},
        {"lock", {"lock Zone de notification"}},
        {"settings", {"show", "emit qm-open-settings"}},
        {"quit", {"quit 0"}},
        {"", {}},
        {"Open", {}},
    };
    for (const auto& c : cases) {
        RecordingShell shell;
        on_tray_menu_event(shell, c.id);
        EXPECT_EQ(shell.calls, c.calls) << c.id;
    }
}

// Covers all four settings combinations. Hide always comes before lock, and the return value is
// true only when the window closes to the tray, whether or not it also locks.
TEST(MainWindowClose, HidesThenLocksAsTheSettingsSay) {
    const struct {
        bool to_tray, lock;
        bool stays;
        std::vector<std::string> calls;
    } cases[] = {
        {true, true, true, {"hide", "lock Fermeture de la fenêtre"}},
        {true, false, true, {"hide"}},
        {false, true, false, {"lock Fermeture de la fenêtre"}},
        {false, false, false, {}},
    };
    for (const auto& c : cases) {
        RecordingShell shell;
        shell.behaviour = {c.to_tray, c.lock};
        EXPECT_EQ(on_main_window_close(shell), c.stays) << c.to_tray << c.lock;
        EXPECT_EQ(shell.calls, c.calls) << c.to_tray << c.lock;
    }
}

// As shipped, the key is a placeholder: the check says so and asks nothing of
// the network, whatever address the settings hold.
TEST(ShippedUpdater, IsNotConfiguredAndStaysOffline) {
    // The fake records every request, and the last check expects that list to stay empty.
    auto http = std::make_shared<test::FakeHttp>();
    app::HostSeams seams;
    seams.http = http;
    app::BuiltIn built_in;
    // The version and the updater plugin come from the same context the application builds, so
    // this tests the shipped set-up.
    built_in.version = build_app_context().package.version;
    built_in.updater = build_app_context().plugins.at("updater");
    test::UnlockedApp t(seams, built_in);
    // A non-empty endpoint is set on purpose: the check must still report unconfigured and make no
    // request.
    t.state->session.lock()->config->settings.update_endpoint = "https://mine.example/latest.json";
    auto check = updater::check_update(t.app);
    // Compared as the exact dumped string, so both the key order and the null fields are part of
    // the expectation.
    EXPECT_EQ(check.to_json().dump(),
              R"({"configured":false,"available":false,"current":"0.8.0","version":null,"notes":null,)"
              R"("error":"Mises à jour non configurées : clé de signature à définir (voir UPDATES.md)."})");
    // install_update returns ok here even though nothing is configured.
    EXPECT_TRUE(updater::install_update(t.app).ok());
    EXPECT_TRUE(http->requests().empty());
}

}  // namespace
}  // namespace qm::shell
