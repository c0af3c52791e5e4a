// get_settings, set_settings and autostart_status on an open test vault.
#include <gtest/gtest.h>

#include <functional>

#include "app/app_state.hpp"
#include "commands/cmd_settings.hpp"
#include "store/user_bound.hpp"
#include "store/vault_file.hpp"
#include "support/fake_user_key_store.hpp"
#include "support/unlocked_app.hpp"
#include "vault/half.hpp"
#include "vault/keys.hpp"
#include "vault/settings.hpp"

namespace qm::commands {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Start at login as the settings see it; `during_switch` runs inside the
// switch, between the command's two looks at the session.
class FakeAutostart final : public app::AutostartSeam {
public:
    // Reports `on`, which set_enabled changes only after a switch that did not fail, so a refused
    // switch leaves the old answer in place.
    bool enabled() override { return on; }
    // Records the wanted value before anything else, so `calls` lists failed attempts too. The
    // hook then runs before the failure check, which lets a test lock and reopen the vault
    // mid-switch whether or not the switch then fails.
    Status set_enabled(bool wanted) override {
        calls.push_back(wanted);
        if (during_switch) during_switch();
        if (!failure.empty()) return Err_text(failure);
        on = wanted;
        return {};
    }
    // State answered by enabled(); tests set it directly to choose where start at login begins.
    bool on = false;
    // Non-empty text makes set_enabled fail with exactly this text and keep `on` unchanged.
    std::string failure;
    // Every value passed to set_enabled, in call order; used to prove the command switches only on
    // a change.
    std::vector<bool> calls;
    std::function<void()> during_switch;
};

// One FakeAutostart is shared between the fixture and the app's seams, so a test can script it
// before a command and inspect it afterwards.
struct SettingsFixture : ::testing::Test {
    // Declared before `t` on purpose: members are built in declaration order, and the lambda that
    // builds `t` reads `autostart`.
    std::shared_ptr<FakeAutostart> autostart = std::make_shared<FakeAutostart>();
    // The lambda runs at once and gives the app seams in which only start at login is set.
    test::UnlockedApp t{[this] {
        app::HostSeams seams;
        seams.autostart = autostart;
        return seams;
    }()};

    // cmd_set_settings takes its input under the "settings" key, so every test can send the bare
    // settings object or array.
    app::CommandResult set(json settings) { return t.call(cmd_set_settings, {{"settings", std::move(settings)}}); }
    // Reads through the session lock and dereferences `config`, so it is only usable while a vault
    // is open.
    vault::AppSettings in_session() { return t.state->session.lock()->config->settings; }
    // What the vault file holds, read back through the slot key.
    vault::VaultConfig saved() {
        // Reads the vault file from disk rather than the session, so a value seen here really was
        // written.
        auto file = store::read_vault_file(t.state->store.dir);
        EXPECT_TRUE(file.ok());
        // The view covers only the first kHalfSize bytes of the file.
        std::span<const std::uint8_t> half(file->data(), store::kHalfSize);
        auto cfg = vault::read_sealed_config(half, 0, t.vault.slot);
        EXPECT_TRUE(cfg.ok());
        // On any read failure the EXPECTs above have already failed the test; a default config is
        // returned so the caller's comparisons fail instead of dereferencing an error.
        return cfg.ok() ? *cfg : vault::VaultConfig{};
    }
    // Keeps the details of "settings" journal entries in journal order; tests compare counts
    // before and after a call to see whether it journaled.
    std::vector<std::string> settings_entries() {
        std::vector<std::string> out;
        for (auto& e : t.journal())
            if (e.kind == "settings") out.push_back(e.detail);
        return out;
    }
};

// The expected text fixes key order as well as values, because whole dumps are compared. After the
// lock even an empty set is refused with the same text as get.
TEST_F(SettingsFixture, GetAnswersTheOpenVaultsSettingsAndRefusesWhileLocked) {
    auto r = t.call(cmd_get_settings, json::object());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->dump(),
              R"({"pinWindowHours":72,"autolockMinutes":15,"lockOnClose":true,"closeToTray":true,)"
              R"("autostart":false,"notifyFailures":true,"updateEndpoint":""})");
    t.lock();
    EXPECT_EQ(t.call(cmd_get_settings, json::object()).error(), app::kVaultLockedFirstText);
    EXPECT_EQ(set(json::object()).error(), app::kVaultLockedFirstText);
}

// The rows run one after another on the same vault, so each starts from the previous row's stored
// values. Row 3 sends 720 hours, already stored by row 2, so nothing is journaled; 1000 is cut to
// 720, 0 is raised to 1, and 5000 minutes becomes 1440.
TEST_F(SettingsFixture, NumbersAreClampedAndTheJournalShowsWhatWasStored) {
    const struct {
        json sent;
        std::uint32_t pin_hours, autolock;
        const char* journal;  // null: nothing journaled
    } cases[] = {
        {{{"pinWindowHours", 0}}, 1, 15, "Réglages : validité du PIN : 1 h"},
        {{{"pinWindowHours", 1000}}, 720, 15, "Réglages : validité du PIN : 720 h"},
        {{{"pinWindowHours", 720}}, 720, 15, nullptr},
        {{{"pinWindowHours", 720}, {"autolockMinutes", 5000}}, 720, 1440, "Réglages : verrouillage auto : 1440 min"},
        {{{"pinWindowHours", 720}, {"autolockMinutes", 0}}, 720, 0, "Réglages : verrouillage auto : jamais"},
        {{{"pinWindowHours", 1}, {"autolockMinutes", 1440}}, 1, 1440,
         "Réglages : validité du PIN : 1 h, verrouillage auto : 1440 min"},
    };
    for (const auto& c : cases) {
        // Counted before the call so that each row checks only the line its own call added.
        const auto before = settings_entries().size();
        auto r = set(c.sent);
        ASSERT_TRUE(r.ok()) << c.sent << ": " << r.error();
        EXPECT_EQ((*r)["pinWindowHours"], c.pin_hours) << c.sent;
        EXPECT_EQ((*r)["autolockMinutes"], c.autolock) << c.sent;
        // Checks both copies: the session's PIN window and the file's auto-lock minutes.
        EXPECT_EQ(in_session().pin_window_hours, c.pin_hours);
        EXPECT_EQ(saved().settings.autolock_minutes, c.autolock) << "saved, not only held";
        const auto entries = settings_entries();
        if (c.journal) {
            ASSERT_EQ(entries.size(), before + 1) << c.sent;
            EXPECT_EQ(entries.back(), c.journal);
        } else {
            EXPECT_EQ(entries.size(), before) << c.sent;
        }
    }
}

// Changing all seven values in one call yields a single journal line whose parts follow the order
// of the settings.
TEST_F(SettingsFixture, EveryChangeIsOneLineInTableOrder) {
    // Start at login begins off so that "autostart": true is a change and reaches the seam.
    autostart->on = false;
    auto r = set({{"pinWindowHours", 24},
                  {"autolockMinutes", 5},
                  {"lockOnClose", false},
                  {"closeToTray", false},
                  {"autostart", true},
                  {"notifyFailures", false},
                  {"updateEndpoint", "https://mine.example/latest.json"}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(settings_entries(),
              std::vector<std::string>{"Réglages : validité du PIN : 24 h, verrouillage auto : 5 min, "
                                       "verrouiller à la fermeture : non, rester dans la zone de notification : non, "
                                       "lancement à l'ouverture de session : oui, notifications d'échecs : non, "
                                       "adresse de mise à jour modifiée"});
    EXPECT_TRUE(autostart->on);
    // Sent again unchanged (here in the array form): saved, nothing journaled.
    r = set(json::array({24, 5, false, false, true, false, "https://mine.example/latest.json"}));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(settings_entries().size(), 1u);
    // The repeat sends autostart true again, so the seam must not be called a second time.
    EXPECT_EQ(autostart->calls, std::vector<bool>{true}) << "start at login is switched only on a change";
    // Back on: the boolean lines say "oui".
    ASSERT_TRUE(set({{"pinWindowHours", 24}, {"autolockMinutes", 5}, {"autostart", true},
                     {"updateEndpoint", "https://mine.example/latest.json"}}));
    EXPECT_EQ(settings_entries().back(),
              "Réglages : verrouiller à la fermeture : oui, rester dans la zone de notification : oui, "
              "notifications d'échecs : oui");
}

// Leading and trailing white space is cut before the address is checked or compared.
TEST_F(SettingsFixture, UpdateAddressIsTrimmedAndMustBeHttpsWithoutCredentials) {
    auto r = set({{"updateEndpoint", "  https://mine.example/latest.json\t"}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ((*r)["updateEndpoint"], "https://mine.example/latest.json");
    EXPECT_EQ(saved().settings.update_endpoint, "https://mine.example/latest.json");
    // Differs from the stored address only by trailing blanks.
    ASSERT_TRUE(set({{"updateEndpoint", "https://mine.example/latest.json   "}}));
    EXPECT_EQ(settings_entries().size(), 1u) << "equal once trimmed: no second line";

    // Each address is refused: plain http, an uppercase scheme, a user name before the host, an
    // empty host, a space in the host, and another scheme.
    for (const char* refused : {"http://mine.example/x", "HTTPS://mine.example/x", "https://moi@mine.example/x",
                                "https:///x", "https://mine example/x", "ftp://mine.example/x"}) {
        // autolockMinutes is sent with each address to show that a bad address refuses the whole
        // request.
        EXPECT_EQ(set({{"updateEndpoint", refused}, {"autolockMinutes", 3}}).error(),
                  "L'adresse de mise à jour doit commencer par https:// (sans identifiants).")
            << refused;
    }
    EXPECT_EQ(in_session().autolock_minutes, 15u) << "a refused address changes nothing else";
    EXPECT_EQ(settings_entries().size(), 1u);

    // White space alone trims to an empty address, which is accepted.
    r = set({{"updateEndpoint", "   "}});
    ASSERT_TRUE(r.ok()) << "empty means the built-in address";
    EXPECT_EQ((*r)["updateEndpoint"], "");
}

// A failed switch on blocks the whole request: neither auto-lock nor start at login is stored, and
// nothing is journaled.
TEST_F(SettingsFixture, StartAtLoginThatCannotBeEnabledStoresNothing) {
    autostart->failure = "écriture de /x impossible : Permission denied";
    EXPECT_EQ(set({{"autostart", true}, {"autolockMinutes", 3}}).error(),
              "Lancement à l'ouverture de session impossible : écriture de /x impossible : Permission denied");
    EXPECT_FALSE(in_session().autostart);
    EXPECT_EQ(in_session().autolock_minutes, 15u);
    EXPECT_TRUE(settings_entries().empty());

    // Turning it off goes on even when the entry cannot be removed.
    autostart->failure.clear();
    // Clear the failure and switch on first, so that the later off is a real change.
    ASSERT_TRUE(set({{"autostart", true}}));
    autostart->failure = "Permission denied";
    // The seam fails again, yet switching off is stored and journaled all the same.
    auto r = set({{"autostart", false}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_FALSE(saved().settings.autostart);
    EXPECT_EQ(settings_entries().back(), "Réglages : lancement à l'ouverture de session : non");
}

// The request is refused with the locked text, and the auto-lock value sent with it reaches
// neither the new session nor the file.
TEST_F(SettingsFixture, AnotherSessionOpenedMeanwhileGetsNothing) {
    // Locked and opened again while start at login was being switched: the
    // values read before belong to a session that is over.
    autostart->during_switch = [this] {
        // Lock then unlock, so a fresh session is open by the time the command checks the session
        // again.
        t.lock();
        t.unlock();
    };
    EXPECT_EQ(set({{"autostart", true}, {"autolockMinutes", 3}}).error(), app::kVaultLockedFirstText);
    EXPECT_EQ(in_session().autolock_minutes, 15u);
    EXPECT_EQ(saved().settings.autolock_minutes, 15u);
}

// The PIN was created an hour earlier with a 72 h window; setting 24 h puts its expiry at the
// current time plus 86 400 s, not at its creation time plus 24 h.
TEST_F(SettingsFixture, ANewPinWindowRenewsThePinFromNow) {
    test::ScopedUserKeyStore protection;
    struct DeviceKeyHome {
        // Points the device key folder at the app's data folder for this test only; the destructor
        // restores it even when an ASSERT returns early.
        explicit DeviceKeyHome(const std::filesystem::path& p) { store::set_device_key_folder(p); }
        ~DeviceKeyHome() { store::forget_device_key_folder(); }
    } device_home(t.state->data_dir);
    {
        auto s = t.state->session.lock();
        // The PIN is made at the clock's current time with a 72 h window and placed in the open
        // session.
        auto pin = vault::make_pin_data(t.state->store.kdf, t.vault.master, t.vault.master, "482913", 72, t.clock);
        ASSERT_TRUE(pin.ok());
        s->config->pin = *pin;
    }
    // One hour on, so that renewing from now gives a different expiry from keeping the creation
    // time.
    t.clock.advance(3600);
    auto r = set({{"pinWindowHours", 24}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(in_session().pin_window_hours, 24u);
    EXPECT_EQ(t.state->session.lock()->config->pin->expires_at, t.clock.now_unix() + 24 * 3600);
    EXPECT_EQ(saved().pin->expires_at, t.clock.now_unix() + 24 * 3600);
}

// Arguments of the wrong shape are refused before the command runs: the missing key has an exact
// text, and the other two are checked only by their prefix.
TEST_F(SettingsFixture, ArgumentsThatAreNotSettingsAreRefusedByTheBridge) {
    EXPECT_EQ(t.call(cmd_set_settings, json::object()).error(),
              "invalid args `settings` for command `test`: command test missing required key settings");
    // rfind with position 0 succeeds only at the start, so this is a prefix test.
    EXPECT_EQ(set({{"pinWindowHours", "72"}}).error().rfind("invalid args `settings` for command `test`: ", 0), 0u);
    EXPECT_EQ(set("réglages").error().rfind("invalid args `settings` for command `test`: ", 0), 0u);
}

// Start at login is read from the seam, so the status answers while the vault is locked.
TEST_F(SettingsFixture, StartAtLoginStatusAnswersWhileLocked) {
    t.lock();
    autostart->on = true;
    EXPECT_EQ(t.call(cmd_autostart_status, json::object()).value(), ordered_json(true));
    autostart->on = false;
    EXPECT_EQ(t.call(cmd_autostart_status, json::object()).value(), ordered_json(false));
}

}  // namespace
}  // namespace qm::commands
