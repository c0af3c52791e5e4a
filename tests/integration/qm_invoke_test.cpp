// The command layer driven through the headless host, as the page drives it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "app/runtime.hpp"
#include "auth/open_store.hpp"
#include "invoke_process.hpp"
#include "store/journal.hpp"
#include "support/temp_dir.hpp"

namespace qm {
namespace {

using nlohmann::json;
using test::error;
using test::ok;

// Password of the first vault in every test here. journal_of reopens that vault's files with it
// after the host has ended.
constexpr const char* kPassword = "Orange-Vélo-42!";
// Password of the second vault. setup_begin with second refuses the first vault's password, so
// this one must differ from kPassword.
constexpr const char* kSecondPassword = "Citron-Bateau-77?";

// Each test gets its own temporary folder. Every host started with env() and every journal_of call
// then works on the same files.
class QmInvoke : public ::testing::Test {
protected:
    // Environment for each host process. It is built from the temporary folder, so the host writes
    // where data_dir and journal_of look.
    std::map<std::string, std::string> env() const { return test::host_env(dir.path()); }
    // Folder holding the vault files. journal_of opens the store here, with the blobs kept apart
    // under local.
    std::filesystem::path data_dir() const { return dir / "roaming" / "Quillmere"; }

    // Sets up a vault and returns its recovery key.
    std::string create_vault(test::InvokeProcess& p, const char* password, bool second = false) {
        // setup_begin answers with the recovery key. The vault exists only after setup_confirm
        // gets that same key back, and confirm answers null when it succeeds.
        json key = ok(p.request("setup_begin", {{"password", password}, {"second", second}}));
        EXPECT_TRUE(key.is_string());
        EXPECT_TRUE(ok(p.request("setup_confirm", {{"recovery", key}})).is_null());
        return key.get<std::string>();
    }

    // The journal of the vault `password` opens, read straight from the file.
    std::vector<store::Entry> journal_of(const std::string& password) {
        // Opens the store straight from the files, outside any host. It uses crypto::kTestKdf, so
        // the password is derived with the same parameters the test vaults were made with.
        store::Store st(data_dir(), dir / "local" / "Quillmere" / "blobs", crypto::kTestKdf);
        // open_store_with_password takes a runtime to run on.
        app::Runtime rt(1);
        auto opened = auth::open_store_with_password(rt, st, SecretString(password));
        // The result nests an optional. Not ok means an error, and an empty optional means no
        // vault opens with this password. Either case fails the test and yields an empty journal.
        EXPECT_TRUE(opened.ok() && opened->has_value());
        if (!opened.ok() || !opened->has_value()) return {};
        // load_journal reads the store folder with the half and key the open result carries.
        auto entries = store::load_journal(st.dir, (*opened)->half, (*opened)->key);
        EXPECT_TRUE(entries.ok());
        // On a read error the caller gets an empty journal. has_detail then finds nothing, on top
        // of the expectation that already failed.
        return entries.ok() ? entries.value() : std::vector<store::Entry>{};
    }

    // Exact comparison of the detail text; kind and method are ignored.
    static bool has_detail(const std::vector<store::Entry>& j, const std::string& detail) {
        for (auto& e : j)
            if (e.detail == detail) return true;
        return false;
    }

    // Fresh per test, so every host starts on an empty folder.
    test::TempDir dir;
};

// Status before any vault exists, compared against the exact line the host writes.
TEST_F(QmInvoke, StatusOfAnEmptyFolder) {
    test::InvokeProcess p(env());
    json st = ok(p.request("status"));
    // now is the host's clock in whole seconds. It is checked against the test's clock within 5
    // seconds, then set to 0 in the raw line so the rest can be compared byte for byte, key order
    // included.
    ASSERT_TRUE(st["now"].is_number_integer());
    EXPECT_NEAR(st["now"].get<double>(), static_cast<double>(std::time(nullptr)), 5);
    const std::string line = std::regex_replace(p.last_line, std::regex("\"now\":[0-9]+"), "\"now\":0");
    EXPECT_EQ(line,
              R"({"ok":true,"value":{"initialized":false,"unlocked":false,"lockedUntil":0,"failures":0,"now":0,)"
              R"("hasPendingPaths":false,"helloEnabled":false,"totpEnabled":false,"totpPending":false,)"
              R"("helloPending":false,"step":"knowledge","steps":["knowledge"],"stepIndex":0,"pinEnabled":false,)"
              R"("pinAvailable":true,"pinExpiresAt":0,"autolockMinutes":0,"legacy":false,"migrationNotice":false}})");
    // finish ends the host and returns its exit code.
    EXPECT_EQ(p.finish(), 0);
}

TEST_F(QmInvoke, SetupThenWrongKeyThenRightKey) {
    test::InvokeProcess p(env());
    json key = ok(p.request("setup_begin", {{"password", kPassword}}));
    ASSERT_TRUE(key.is_string());
    // Eight groups of four characters joined by dashes. The characters are digits and upper-case
    // letters, leaving out I, L, O and U.
    EXPECT_TRUE(std::regex_match(key.get<std::string>(), std::regex("([0-9A-HJKMNP-TV-Z]{4}-){7}[0-9A-HJKMNP-TV-Z]{4}")));
    EXPECT_EQ(error(p.request("setup_confirm", {{"recovery", "0000-0000-0000-0000-0000-0000-0000-0000"}})),
              "La clé saisie ne correspond pas. Vérifiez chaque groupe de caractères.");
    // A refused confirm unlocks nothing and keeps the pending set-up, which the next confirm still
    // completes.
    EXPECT_FALSE(ok(p.request("status"))["unlocked"].get<bool>());
    // Lower case, no dashes: the same key.
    std::string typed = key.get<std::string>();
    // Dashes removed and letters lowered. setup_confirm still accepts the key, so it normalises
    // what is typed.
    typed.erase(std::remove(typed.begin(), typed.end(), '-'), typed.end());
    for (auto& c : typed) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A null pin is accepted as no PIN.
    EXPECT_TRUE(ok(p.request("setup_confirm", {{"recovery", typed}, {"pin", nullptr}})).is_null());
    json st = ok(p.request("status"));
    EXPECT_TRUE(st["initialized"].get<bool>());
    EXPECT_TRUE(st["unlocked"].get<bool>());
    // A new vault starts with a 15-minute autolock.
    EXPECT_EQ(st["autolockMinutes"], 15);
    // Without second, a second setup_begin is refused once a vault exists.
    EXPECT_EQ(error(p.request("setup_begin", {{"password", kPassword}})), "Un coffre existe déjà.");
    EXPECT_EQ(p.finish(), 0);
    // Read after finish, so the host has stopped writing. The creation entry is journaled at
    // set-up.
    EXPECT_TRUE(has_detail(journal_of(kPassword), "Coffre créé"));
}

TEST_F(QmInvoke, LockEmitsEventAndJournalsTheReason) {
    {
        test::InvokeProcess p(env());
        // Goes through setup_begin and setup_confirm, leaving the vault open.
        create_vault(p, kPassword);
        EXPECT_TRUE(ok(p.request("lock")).is_null());
        // Locking an open vault sends exactly one event to the page, with a null payload.
        ASSERT_EQ(p.events.size(), 1u);
        EXPECT_EQ(p.events[0].dump(), R"({"event":"qm-locked","payload":null})");
        EXPECT_FALSE(ok(p.request("status"))["unlocked"].get<bool>());
        // Locking again: still the event, no second journal entry.
        ok(p.request("lock"));
        EXPECT_EQ(p.events.size(), 2u);
    }
    // The block above has ended the host before the journal is read from the file.
    auto j = journal_of(kPassword);
    int locks = 0;
    for (auto& e : j)
        if (e.kind == "lock") {
            ++locks;
            EXPECT_EQ(e.detail, "Verrouillé (manuel)");
            EXPECT_EQ(e.method, "manuel");
        }
    EXPECT_EQ(locks, 1);
}

TEST_F(QmInvoke, WrongPasswordsCountThenRightPasswordJournalsThem) {
    test::InvokeProcess p(env());
    create_vault(p, kPassword);
    ok(p.request("lock"));
    // Each wrong password raises the failure count by one, read back through status: 1, 2, 3, 4.
    for (int i = 1; i <= 4; ++i) {
        EXPECT_EQ(error(p.request("unlock", {{"password", "Pas-le-bon-1!"}})), "Mot de passe incorrect.");
        EXPECT_EQ(ok(p.request("status"))["failures"], i);
    }
    // unlock answers with the status itself, and a success resets failures to 0.
    json st = ok(p.request("unlock", {{"password", kPassword}}));
    EXPECT_TRUE(st["unlocked"].get<bool>());
    EXPECT_EQ(st["failures"], 0);
    // The host ends so the journal is read from finished files.
    p.finish();
    auto j = journal_of(kPassword);
    int fails = 0;
    for (auto& e : j)
        if (e.kind == "fail") ++fails;
    // Each failure is journaled once and numbered. The unlock entry records the method and one
    // step.
    EXPECT_EQ(fails, 4);
    EXPECT_TRUE(has_detail(j, "Échec de déverrouillage (mot de passe), tentative n° 4"));
    EXPECT_TRUE(has_detail(j, "Coffre déverrouillé (mot de passe, 1 étape(s))"));
}

TEST_F(QmInvoke, FifthFailureLocksOut) {
    test::InvokeProcess p(env());
    create_vault(p, kPassword);
    ok(p.request("lock"));
    // Five wrong passwords in a row. After them even the right one is refused.
    for (int i = 0; i < 5; ++i) error(p.request("unlock", {{"password", "Pas-le-bon-1!"}}));
    // The seconds follow the real clock here; the injected-clock tests pin them.
    const std::string refused = error(p.request("unlock", {{"password", kPassword}}));
    // rfind at position 0 tests for a prefix. The remaining seconds vary with the clock, so only
    // the start is compared.
    EXPECT_EQ(refused.rfind("Trop de tentatives. Réessayez dans ", 0), 0u) << refused;
    EXPECT_FALSE(ok(p.request("status"))["unlocked"].get<bool>());
}

TEST_F(QmInvoke, SecondVaultOpensByItsOwnPassword) {
    test::InvokeProcess p(env());
    create_vault(p, kPassword);
    // A second vault cannot share the open vault's password.
    EXPECT_EQ(error(p.request("setup_begin", {{"password", kPassword}, {"second", true}})),
              "Choisissez un mot de passe différent de celui de ce coffre.");
    json key = ok(p.request("setup_begin", {{"password", kSecondPassword}, {"second", true}}));
    // An empty pin and remember false are accepted for a second vault.
    ASSERT_TRUE(ok(p.request("setup_confirm", {{"recovery", key}, {"pin", ""}, {"remember", false}})).is_null());
    // After a second vault set up with remember false, second_vault_status answers null.
    EXPECT_TRUE(ok(p.request("second_vault_status")).is_null());
    ok(p.request("lock"));
    // Either password opens its own vault, with a lock between them.
    EXPECT_TRUE(ok(p.request("unlock", {{"password", kSecondPassword}}))["unlocked"].get<bool>());
    ok(p.request("lock"));
    EXPECT_TRUE(ok(p.request("unlock", {{"password", kPassword}}))["unlocked"].get<bool>());
    p.finish();
    // Each vault has its own journal.
    EXPECT_TRUE(has_detail(journal_of(kSecondPassword), "Coffre créé"));
    EXPECT_TRUE(has_detail(journal_of(kSecondPassword), "Coffre déverrouillé (mot de passe, 1 étape(s))"));
}

// Unlock A, begin a second vault, unlock B, confirm: the set-up was A's and
// would go beside A, that is over A, once B is the open vault.
TEST_F(QmInvoke, SecondVaultSetUpDoesNotOutliveASwitchOfVaults) {
    // Password for the set-up begun from vault A and then abandoned.
    constexpr const char* kThirdPassword = "Prune-Avion-31#";
    // A file for vault A to hold. The test later checks that A's contents survive the switch.
    const auto file = dir / "home" / "lettre.txt";
    std::filesystem::create_directories(file.parent_path());
    { std::ofstream(file) << "Chère Camille,\n"; }
    test::InvokeProcess p(env());
    create_vault(p, kPassword);
    ASSERT_TRUE(ok(p.request("protect", {{"paths", {file.string()}}}))[0]["ok"].get<bool>());
    // B is made as a second vault, and A stays the open one.
    create_vault(p, kSecondPassword, true);

    // Begun while A is open, so this pending set-up belongs to A.
    json key = ok(p.request("setup_begin", {{"password", kThirdPassword}, {"second", true}}));
    ASSERT_TRUE(key.is_string());
    const std::size_t events_before = p.events.size();
    // Opening B with its password while A is open locks A first.
    EXPECT_TRUE(ok(p.request("unlock", {{"password", kSecondPassword}}))["unlocked"].get<bool>());
    // A was locked first, as any lock does it.
    ASSERT_EQ(p.events.size(), events_before + 1);
    EXPECT_EQ(p.events.back().dump(), R"({"event":"qm-locked","payload":null})");
    // The switch drops A's pending set-up, so confirming it now is refused and nothing is written
    // beside or over A.
    EXPECT_EQ(error(p.request("setup_confirm", {{"recovery", key}, {"pin", ""}, {"remember", false}})),
              "Aucune initialisation en cours.");

    // Back on A: its one protected file is still listed and stored, so the abandoned set-up did
    // not replace it.
    ok(p.request("lock"));
    EXPECT_TRUE(ok(p.request("unlock", {{"password", kPassword}}))["unlocked"].get<bool>());
    json items = ok(p.request("list_items"));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]["name"], "lettre.txt");
    EXPECT_TRUE(items[0]["stored"].get<bool>());
    p.finish();
    // A's journal records that it was locked because another vault was unlocked.
    EXPECT_TRUE(has_detail(journal_of(kPassword), "Verrouillé (nouveau déverrouillage)"));
    EXPECT_TRUE(has_detail(journal_of(kSecondPassword), "Coffre créé"));
}

TEST_F(QmInvoke, ProtectThenRestoreThroughTheDispatcher) {
    const auto file = dir / "home" / "lettre.txt";
    std::filesystem::create_directories(file.parent_path());
    { std::ofstream(file) << "Chère Camille,\n"; }
    test::InvokeProcess p(env());
    create_vault(p, kPassword);
    // paths given as a string rather than an array is refused while the arguments are decoded,
    // before the command runs.
    EXPECT_EQ(error(p.request("protect", {{"paths", file.string()}})).rfind("invalid args `paths` for command `protect`", 0), 0u);
    // The answer holds one result per path, each with its own ok.
    json done = ok(p.request("protect", {{"paths", {file.string()}}}));
    ASSERT_EQ(done.size(), 1u);
    EXPECT_TRUE(done[0]["ok"].get<bool>()) << done.dump();
    // Protecting moves the file: the original is gone from disk.
    EXPECT_FALSE(std::filesystem::exists(file));
    json items = ok(p.request("list_items"));
    ASSERT_EQ(items.size(), 1u);
    // A null dest puts the file back where it was, checked just below.
    json restored = ok(p.request("restore_item", {{"id", items[0]["id"]}, {"dest", nullptr}}));
    ASSERT_TRUE(std::filesystem::exists(file)) << restored.dump();
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "Chère Camille,\n");
    // A restored item leaves the list.
    EXPECT_EQ(ok(p.request("list_items")).size(), 0u);
}

// The recovery key, the re-checked commands, the journal view and the
// second vault through the headless host, as the page calls them.
TEST_F(QmInvoke, RecoveryJournalAndSecondVaultCommands) {
    constexpr const char* kNewPassword = "Lilas-Fenêtre-58;";
    {
        test::InvokeProcess p(env());
        create_vault(p, kPassword);
        // regenerate_recovery checks the password again, even with the vault open.
        EXPECT_EQ(error(p.request("regenerate_recovery", {{"password", "Pas-le-bon-1!"}})), "Mot de passe incorrect.");
        // This key replaces the one from set-up, and recover uses it below.
        json key = ok(p.request("regenerate_recovery", {{"password", kPassword}}));
        ASSERT_TRUE(key.is_string());
        EXPECT_TRUE(ok(p.request("migration_key")).is_null());
        EXPECT_TRUE(ok(p.request("export_recovery_pdf")).is_null());  // no dialog here: cancelled
        // Once dismissed, the shown key is no longer held, so the next export is refused.
        EXPECT_TRUE(ok(p.request("recovery_dismiss")).is_null());
        EXPECT_EQ(error(p.request("export_recovery_pdf")),
                  "Aucune clé de récupération à exporter (elle n'est affichée qu'à sa création).");
        // At least the creation and the regeneration are already journaled.
        EXPECT_GE(ok(p.request("journal_list"))["entries"].size(), 2u);
        // Clearing asks for the password again and leaves a single entry that records the
        // clearing.
        EXPECT_TRUE(ok(p.request("journal_clear", {{"password", kPassword}})).is_null());
        json page = ok(p.request("journal_list"));
        ASSERT_EQ(page["entries"].size(), 1u);
        EXPECT_EQ(page["entries"][0]["detail"], "Journal effacé");
        // unreadable counts entries that could not be read, and here there are none.
        EXPECT_EQ(page["unreadable"], 0);

        create_vault(p, kSecondPassword, true);
        // second_vault_forget and second_vault_delete both succeed on a fresh second vault, and
        // the delete, given A's password, answers 0.
        EXPECT_TRUE(ok(p.request("second_vault_forget")).is_null());
        EXPECT_EQ(ok(p.request("second_vault_delete", {{"password", kPassword}})), 0);
        ok(p.request("lock"));
        // After the delete, the second vault's password opens nothing.
        EXPECT_EQ(error(p.request("unlock", {{"password", kSecondPassword}})), "Mot de passe incorrect.");
        // The regenerated key sets a new password and opens the vault in the same call.
        json st = ok(p.request("recover", {{"recovery", key}, {"newPassword", kNewPassword}}));
        EXPECT_TRUE(st["unlocked"].get<bool>());
        EXPECT_EQ(p.finish(), 0);
    }
    // The journal now opens with the new password and records the reset.
    EXPECT_TRUE(has_detail(journal_of(kNewPassword), "Mot de passe maître réinitialisé avec la clé de récupération"));
}

TEST_F(QmInvoke, RequestsAndUnknownCommands) {
    test::InvokeProcess p(env());
    // Command names are matched case-sensitively.
    EXPECT_EQ(error(p.request("Status")), "Command Status not found");
    // The argument type is checked before the command runs, and the message names the field and
    // the expected type.
    EXPECT_EQ(error(p.request("unlock", {{"password", 12}})),
              "invalid args `password` for command `unlock`: invalid type: number, expected a string");
    // A line that is not JSON still gets an answer whose ok is false. The default of true makes a
    // missing ok fail too.
    EXPECT_FALSE(p.raw("pas du json").value("ok", true));
    // A raw request with no args field is accepted.
    EXPECT_TRUE(ok(p.raw(R"({"cmd":"take_pending_paths"})")).is_array());
    EXPECT_EQ(p.finish(), 0);
}

TEST_F(QmInvoke, StartupPathsAreQueuedAbsolute) {
    std::filesystem::create_directory(dir / "docs");
    // Arguments after the flags are startup paths: one folder that exists and one that does not.
    test::InvokeProcess p(env(), {"--test-kdf", "--minimized", (dir / "docs").string(), (dir / "absent").string()});
    EXPECT_TRUE(ok(p.request("status"))["hasPendingPaths"].get<bool>());
    // Only the existing path is queued, in absolute form.
    EXPECT_EQ(ok(p.request("take_pending_paths")), json::array({(dir / "docs").string()}));
    // Taking the paths empties the queue.
    EXPECT_EQ(ok(p.request("take_pending_paths")), json::array());
}

// With a display, the headless host catches the panic hotkey as the desktop
// program does: the key locks the open vault.
TEST_F(QmInvoke, PanicHotkeyLocksWhenThereIsADisplay) {
    // Only on a server of the test's own: the key would lock a real desktop.
    if (!std::getenv("QM_TEST_PRIVATE_DISPLAY") || !std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a private X server (the invoke_panic_hotkey_x11 entry starts one)";
    // A host started on this temporary folder, as in the other tests.
    test::InvokeProcess p(env());
    create_vault(p, kPassword);
    ASSERT_TRUE(ok(p.request("status"))["unlocked"].get<bool>());
    // Pressed again until it is seen: the grab may not be in place yet.
    std::atomic<bool> seen{false};
    // Presses the hotkey every 200 ms until the host reports it, since the host's grab may not be
    // ready at the first press.
    std::thread presser([&] {
        while (!seen) {
            (void)std::system("xdotool key ctrl+alt+l");
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    // Waits for the panic event. A null answer means the host ended without sending it.
    const json panic = p.next_event("qm-panic");
    // Stopping the presser before join, or join would wait for ever.
    seen = true;
    presser.join();
    ASSERT_FALSE(panic.is_null()) << "the host ended without a panic";
    // The page is told first; the lock follows.
    ASSERT_FALSE(p.next_event("qm-locked").is_null());
    EXPECT_FALSE(ok(p.request("status"))["unlocked"].get<bool>());
    // The lock is journaled with panic as its reason.
    EXPECT_TRUE(has_detail(journal_of(kPassword), "Verrouillé (panique)"));
    EXPECT_EQ(p.finish(), 0);
}

}  // namespace
}  // namespace qm
