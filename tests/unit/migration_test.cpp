// An older single-file vault: its unlock, and its move into the vault file.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "app/app_state.hpp"
#include "auth/legacy.hpp"
#include "auth/migrate.hpp"
#include "commands/core.hpp"
#include "crypto/seal.hpp"
#include "platform/clock.hpp"
#include "store/legacy_files.hpp"
#include "store/vault_file.hpp"
#include "support/core_fixture.hpp"
#include "support/fake_user_key_store.hpp"
#include "support/legacy_vault.hpp"
#include "support/scripted_presence.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_snapshot.hpp"
#include "support/unlocked_app.hpp"
#include "vault/keys.hpp"

namespace qm::commands {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

// Tests the one-time move of an older three-file vault (record "vault.json", item list
// "index.qmi", journal "journal.qml") into the single vault file "vault.qmv". Each test builds an
// OlderVault fixture, which writes an older vault into a temporary data folder and starts the
// command core on it. Tests then drive the core through its commands, or call
// auth::migrate_to_store directly with a write hook that fails at one named step. Checks compare
// folder listings, byte snapshots, journal entries and session fields, so that a move either ends
// with only the vault file left or leaves every older file as it was.
constexpr const char* kPassword = "Ancien-Mot-de-passe-1";
// Fixed time for the ManualClock; each restart through start() reuses the same clock object, so
// time does not move unless a test moves it.
constexpr std::int64_t kNow = 1'750'000'000;

// An older vault in a fresh data folder, with the core started on it the
// way the program starts.
class OlderVault {
public:
    // `old` is written in the initializer list, reading paths.data and dir. This works only
    // because dir and paths are declared above old, and members are built in declaration order.
    // Moving old above them would read unbuilt members.
    explicit OlderVault(const test::LegacyVaultOptions& options = {})
        : old(test::write_legacy_vault(paths.data, home(), kPassword, options)) {
        // Only the parent of paths.run is made here, before the first start().
        fs::create_directories(dir / "run");
        start();
    }

    // The previous core is dropped before the new one is built, so two cores never run on the same
    // data folder at once. The new core gets the same presence, window, event sink, paths and
    // clock, so scripted answers and recorded events carry across a restart.
    void start() {
        core.reset();
        auto seams = std::make_shared<app::HostSeams>();
        seams->consent = presence;
        seams->window = window;
        auto c = start_core_with(CoreOptions{{"quillmere"}, true, events, seams}, paths, clock);
        // A failed start throws with the core's own error text, so a test stops there instead of
        // going on with an empty core.
        if (!c) throw std::runtime_error(c.error());
        core = std::move(c).value();
    }

    app::CommandResult call(const std::string& cmd, const json& args = json::object()) {
        return test::call_core(*core, cmd, args);
    }
    // Uses value() directly, so it is only meant for states where status succeeds.
    json status() { return call("status").value(); }
    app::CommandResult unlock(const std::string& password = kPassword) {
        return call("unlock", {{"password", password}});
    }

    fs::path home() const { return dir / "home"; }
    fs::path data() const { return paths.data; }
    // Filters the folder listing by file name only. Files named in kBeside are dropped, so the
    // comparisons in the tests see just the vault's own files.
    std::vector<std::string> data_listing() const {
        std::vector<std::string> names;
        // "throttle.json" comes and goes with the attempts; the disguise,
        // the journal's public key and the photo policy are written at every
        // unlock; the lock file is the running program's; none of them is
        // the vault's.
        static const std::set<std::string> kBeside = {"throttle.json", "appearance.json", "journal_pubs.bin",
                                                      "photo_policy.json", "quillmere.lock"};
        for (const auto& p : test::dir_listing(paths.data))
            if (!kBeside.contains(p.filename().string())) names.push_back(p.filename().string());
        return names;
    }
    // Needs an unlocked session and throws otherwise. The journal is read from the data folder
    // with the session's half and key, so this shows what the vault file now holds rather than the
    // older journal file.
    std::vector<store::Entry> journal() {
        auto open = app::require_unlocked(core->state());
        if (!open) throw std::runtime_error(open.error());
        return store::load_journal(paths.data, open->half, open->key).value();
    }
    app::Session& session() { return *core->state().session.lock(); }  // only while nothing else runs

    // Declared first, so it is destroyed last: the fake user key store stays installed while the
    // core and the older vault data are torn down.
    test::ScopedUserKeyStore protection;  // the older presence set-up is user-bound
    test::TempDir dir;
    platform::ManualClock clock{kNow};
    std::shared_ptr<test::ScriptedPresence> presence = std::make_shared<test::ScriptedPresence>();
    std::shared_ptr<test::FakeWindow> window = std::make_shared<test::FakeWindow>();
    // Data, local and run folders all sit under the temporary dir, so nothing outside it is
    // touched.
    store::Paths paths{dir / "data", dir / "local", dir / "run" / "Quillmere"};
    std::shared_ptr<test::RecordingSink> events = std::make_shared<test::RecordingSink>();
    // Keeps what the older vault was written with (master key, items, journal entries, recovery
    // text, config, older item files and their contents). Tests compare the moved vault against
    // it.
    test::LegacyVault old;
    // Declared last, so it is destroyed first, before the objects its seams point to.
    std::unique_ptr<CoreImpl> core;
};

TEST(OlderVault, PasswordUnlockMovesItIntoTheVaultFile) {
    OlderVault v;
    json st = v.status();
    EXPECT_TRUE(st["legacy"].get<bool>());
    EXPECT_TRUE(st["initialized"].get<bool>());
    EXPECT_FALSE(st["unlocked"].get<bool>());

    // A wrong password is refused before any move. The three older files stay, and "throttle.json"
    // is hidden by data_listing.
    auto wrong = v.unlock("Pas-le-bon-1");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), "Mot de passe incorrect.");
    EXPECT_EQ(v.data_listing(), (std::vector<std::string>{"index.qmi", "journal.qml", "vault.json"}));

    // The right password opens the older vault and moves it in the same call. The reply already
    // shows the moved state: not legacy, notice up, no PIN.
    auto opened = v.unlock();
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_TRUE((*opened)["unlocked"].get<bool>());
    EXPECT_FALSE((*opened)["legacy"].get<bool>());
    EXPECT_TRUE((*opened)["migrationNotice"].get<bool>());
    EXPECT_FALSE((*opened)["pinEnabled"].get<bool>());
    EXPECT_EQ(v.data_listing(), (std::vector<std::string>{"vault.qmv"}))
        << "the three older files are wiped, nothing is left beside the vault file";

    // Old entries in order (the damaged line left out), the move, the failure
    // noted while the older vault was locked, then the unlock.
    std::vector<std::pair<std::string, std::string>> got;
    // The new journal starts with the older entries as read from the older journal file. The
    // failed attempt made while still locked comes after the move note, then the unlock.
    for (const auto& e : v.journal()) got.emplace_back(e.kind, e.detail);
    std::vector<std::pair<std::string, std::string>> expected;
    for (const auto& e : v.old.entries) expected.emplace_back(e.kind, e.detail);
    // The count in the move note equals the number of older items, 3 here.
    expected.emplace_back("security", "Mise à jour 0.4.0 : coffre migré vers le magasin interne (3 élément(s) à importer)");
    expected.emplace_back("fail", "Échec de déverrouillage (mot de passe), tentative n° 1");
    expected.emplace_back("unlock", "Coffre déverrouillé (mot de passe, 1 étape(s))");
    EXPECT_EQ(got, expected);

    // Every item waits for import; the entry that lacked its original path got it from its older file.
    auto listed = v.call("list_items").value();
    ASSERT_EQ(listed.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(listed[i]["id"], v.old.items[i].id);
        EXPECT_EQ(listed[i]["blob"], "");
        EXPECT_TRUE(listed[i]["pendingImport"].get<bool>());
        EXPECT_TRUE(listed[i]["legacyExists"].get<bool>());
    }
    // Item 0 had no original path in the older item list; it now reads home/"notes.txt", taken
    // from its older file.
    EXPECT_EQ(listed[0]["originalPath"], (v.home() / "notes.txt").string());
    EXPECT_EQ(listed[1]["originalPath"], v.old.items[1].original_path);

    // The new recovery key opens the moved vault; the older one no longer does.
    const vault::VaultConfig moved = *v.session().config;
    // The new recovery key is held in the session as pending_recovery until it is dismissed.
    const std::string new_key(v.session().pending_recovery->view());
    EXPECT_NE(new_key, v.old.recovery_text);
    // The new key unwraps to the same master as before, so data sealed under that master keeps
    // opening after the move.
    auto by_new = auth::open_legacy_with_recovery(moved, SecretString(new_key));
    ASSERT_TRUE(by_new);
    EXPECT_EQ(*by_new, v.old.master);
    EXPECT_FALSE(auth::open_legacy_with_recovery(moved, SecretString(v.old.recovery_text)));
    // The key derivation parameters become the store's own, while the vault id and the wrapped log
    // key are kept from the older config.
    EXPECT_EQ(moved.kdf, crypto::kTestKdf) << "the store's parameters";
    EXPECT_EQ(moved.vault_id, v.old.config.vault_id);
    EXPECT_EQ(moved.log_priv_wrapped, v.old.config.log_priv_wrapped);

    // The items come in from their older files.
    auto imported = v.call("migrate_items");
    ASSERT_TRUE(imported) << imported.error();
    ASSERT_EQ(imported->size(), 3u);
    for (const auto& r : *imported) EXPECT_TRUE(r["ok"].get<bool>()) << r.dump();
    for (const auto& f : v.old.qmre_files) EXPECT_FALSE(fs::exists(f)) << f;
    // Restoring item 0 writes its contents back to the original path found during the move; the
    // bytes must equal the older contents.
    auto restored = v.call("restore_item", {{"id", v.old.items[0].id}});
    ASSERT_TRUE(restored) << restored.error();
    std::ifstream in(v.home() / "notes.txt", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), v.old.contents[0]);

    // From now on the vault file is the vault, also after a restart.
    ASSERT_TRUE(v.call("lock"));
    EXPECT_TRUE(v.unlock());
    v.start();
    EXPECT_FALSE(v.status()["legacy"].get<bool>());
    auto again = v.unlock();
    ASSERT_TRUE(again) << again.error();
    // The notice survives the restart because it was never dismissed.
    EXPECT_TRUE((*again)["migrationNotice"].get<bool>()) << "never dismissed";
    // 3 items were imported and 1 was restored; 2 remain listed.
    EXPECT_EQ(v.call("list_items").value().size(), 2u);
}

TEST(OlderVault, TheOlderRecoveryKeyOpensItOnlyBeforeTheMove) {
    OlderVault v;
    // Before any unlock the session config is still the older one, and the older key opens it to
    // the same master.
    auto before = auth::open_legacy_with_recovery(v.old.config, SecretString(v.old.recovery_text));
    ASSERT_TRUE(before);
    EXPECT_EQ(*before, v.old.master);
    // An empty text, a short text and a well-formed but wrong key all fail with an Auth error, not
    // a format error.
    for (const char* text : {"", "AAAA", "UUUU-UUUU-UUUU-UUUU-UUUU-UUUU-UUUU-UUUU"})
        EXPECT_EQ(auth::open_legacy_with_recovery(v.old.config, SecretString(text)).error().kind(),
                  crypto::CryptoError::Kind::Auth)
            << text;
    // The unlock moves the vault; against the moved config the older key is refused.
    ASSERT_TRUE(v.unlock());
    EXPECT_FALSE(auth::open_legacy_with_recovery(*v.session().config, SecretString(v.old.recovery_text)));
}

TEST(OlderVault, MigrationKeyShowsTheNewKeyUntilDismissed) {
    OlderVault v;
    // While locked the command fails with the locked-vault message instead of returning null.
    EXPECT_EQ(v.call("migration_key").error(), "Coffre verrouillé : déverrouillez Quillmere d'abord.");
    ASSERT_TRUE(v.unlock());
    const json key = v.call("migration_key").value();
    ASSERT_TRUE(key.is_string());
    EXPECT_EQ(key.get<std::string>(), std::string(v.session().pending_recovery->view()));
    // Repeated calls return the same key; it stays available until recovery_dismiss.
    EXPECT_EQ(json(v.call("migration_key").value()), key) << "until the notice is dismissed";
    ASSERT_TRUE(v.call("recovery_dismiss"));
    // After dismissal the command succeeds with null, and the status notice drops.
    EXPECT_TRUE(v.call("migration_key").value().is_null());
    EXPECT_FALSE(v.status()["migrationNotice"].get<bool>());
}

// The move's recovery key is the only one that opens the moved vault: it is
// shown again at every unlock until the user says he has it.
TEST(OlderVault, TheMoveKeyWaitsSealedInTheVaultUntilDismissed) {
    OlderVault v;
    ASSERT_TRUE(v.unlock());
    const json key = v.call("migration_key").value();
    ASSERT_TRUE(key.is_string());
    {
        // Sealed under the master key: the configuration, which the slot key
        // alone opens, does not show it.
        const vault::VaultConfig moved = *v.session().config;
        // The key is kept wrapped in the config, and its plain text never appears in the
        // serialized config.
        ASSERT_TRUE(moved.migration_key_wrapped);
        EXPECT_EQ(vault::serialize_vault_config(moved).find(key.get<std::string>()), std::string::npos);
    }
    // Unlocks with the password, then checks that the notice flag and the key returned by
    // migration_key agree with `up`.
    auto expect_notice = [&](bool up) {
        auto opened = v.unlock();
        ASSERT_TRUE(opened) << opened.error();
        EXPECT_EQ((*opened)["migrationNotice"].get<bool>(), up);
        EXPECT_EQ(json(v.call("migration_key").value()), up ? key : json(nullptr));
    };
    ASSERT_TRUE(v.call("lock"));
    // With the vault locked, status never reports the notice, even though the wrapped key is still
    // in the config.
    EXPECT_FALSE(v.status()["migrationNotice"].get<bool>()) << "nothing shows while locked";
    expect_notice(true);
    // After a restart the notice is still up, so the key is read back from the vault file and not
    // only from memory.
    v.start();
    expect_notice(true);

    // Dismissal removes the wrapped key from the config, so neither a later unlock nor a restart
    // brings the notice back.
    ASSERT_TRUE(v.call("recovery_dismiss"));
    EXPECT_FALSE(v.session().config->migration_key_wrapped);
    ASSERT_TRUE(v.call("lock"));
    expect_notice(false);
    v.start();
    expect_notice(false);
    ASSERT_TRUE(v.call("lock"));
    // Dismissal only takes away the notice: the move's key still works as a recovery key and sets
    // a new password.
    auto by_key = v.call("recover", {{"recovery", key}, {"newPassword", "Encore-Autre-2027!"}});
    ASSERT_TRUE(by_key) << by_key.error();
    EXPECT_TRUE((*by_key)["unlocked"].get<bool>());
}

TEST(OlderVault, ARenewedRecoveryKeyTakesTheNoticeAway) {
    OlderVault v;
    ASSERT_TRUE(v.unlock());
    // Renewing the recovery key needs the password and replaces the move's key. The wrapped move
    // key is cleared by the same save.
    auto renewed = v.call("regenerate_recovery", {{"password", kPassword}});
    ASSERT_TRUE(renewed) << renewed.error();
    EXPECT_FALSE(v.session().config->migration_key_wrapped) << "revoked in the same save";
    ASSERT_TRUE(v.call("lock"));
    auto opened = v.unlock();
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_FALSE((*opened)["migrationNotice"].get<bool>());
    EXPECT_TRUE(v.call("migration_key").value().is_null());
}

TEST(OlderVault, RecoveryKeyOpensItOnceAndTheMoveSealsTheNewPassword) {
    constexpr const char* kNewPassword = "Nouveau-Depart-2026!";
    OlderVault v;
    // A wrong key, or a text that is no key, counts as a failed attempt.
    for (const char* text : {"AAAA-BBBB-CCCC-DDDD-EEEE-FFFF-GGGG-HHHH", "pas une clé"}) {
        auto refused = v.call("recover", {{"recovery", text}, {"newPassword", kNewPassword}});
        ASSERT_FALSE(refused) << text;
        EXPECT_EQ(refused.error(), "Clé de récupération incorrecte.");
    }
    // After both refusals the three older files are still there.
    EXPECT_EQ(v.data_listing(), (std::vector<std::string>{"index.qmi", "journal.qml", "vault.json"}));

    // Typed in lower case, without its dashes.
    std::string typed;
    // Builds the older recovery text in lower case with every dash removed, to show that recover
    // accepts it in that form.
    for (char c : v.old.recovery_text)
        if (c != '-') typed += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Recovery opens the older vault, sets kNewPassword and moves the vault in the same call.
    auto opened = v.call("recover", {{"recovery", typed}, {"newPassword", kNewPassword}});
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_TRUE((*opened)["unlocked"].get<bool>());
    EXPECT_FALSE((*opened)["legacy"].get<bool>());
    EXPECT_TRUE((*opened)["migrationNotice"].get<bool>());
    EXPECT_EQ(v.data_listing(), (std::vector<std::string>{"vault.qmv"}));
    EXPECT_EQ(v.journal().back().detail, "Coffre déverrouillé (clé de récupération, 1 étape(s))");
    // A move through recovery also makes a new key and raises the notice.
    const std::string new_key = v.call("migration_key").value().get<std::string>();

    ASSERT_TRUE(v.call("lock"));
    // The older password was replaced during the move, so it now fails like any wrong password.
    EXPECT_EQ(v.unlock().error(), "Mot de passe incorrect.") << "the older password went with the older vault";
    EXPECT_EQ(v.call("recover", {{"recovery", v.old.recovery_text}, {"newPassword", kNewPassword}}).error(),
              "Clé de récupération incorrecte.");
    // kNewPassword opens the moved vault, and all 3 items are listed, still waiting for import.
    auto by_password = v.unlock(kNewPassword);
    ASSERT_TRUE(by_password) << by_password.error();
    EXPECT_EQ(v.call("list_items").value().size(), 3u);
    ASSERT_TRUE(v.call("lock"));
    // The key made by the move opens the moved vault and sets yet another password.
    auto by_new_key = v.call("recover", {{"recovery", new_key}, {"newPassword", "Encore-Autre-2027!"}});
    ASSERT_TRUE(by_new_key) << by_new_key.error();
}

// Reads "vault.json" from disk and parses it. Returns nullopt if it cannot be parsed, so tests can
// check what was really written, apart from what is in memory.
std::optional<vault::VaultConfig> record_on_disk(const fs::path& data) {
    std::ifstream in(data / "vault.json", std::ios::binary);
    auto record = vault::read_vault_config(std::string(std::istreambuf_iterator<char>(in), {}));
    if (!record) return std::nullopt;
    return std::move(record).value();
}

// With an older presence set-up, the first password unlock stops at the "hello" step.
TEST(OlderVault, OlderPresenceSetUpTakesTheLayeredFormAtTheFirstPassword) {
    test::LegacyVaultOptions options;
    options.older_presence = true;
    OlderVault v(options);
    auto first = v.unlock();
    ASSERT_TRUE(first) << first.error();
    EXPECT_FALSE((*first)["unlocked"].get<bool>());
    EXPECT_EQ((*first)["step"], "hello");
    // Written before any further step, and the same record as in memory.
    const auto record = record_on_disk(v.data());
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->presence_enabled);
    ASSERT_TRUE(record->presence_layer);
    EXPECT_FALSE(record->presence_wrapped);
    EXPECT_FALSE(record->presence_kek_user_bound);
    EXPECT_EQ(*record, *v.session().config);
    // The password now unwraps a layer secret instead of the master, so the old master cannot be
    // reached with the password alone.
    EXPECT_FALSE(*vault::unwrap_with_password(*record, kPassword) == v.old.master)
        << "the password opens the layer secret now";
    EXPECT_EQ(v.data_listing(), (std::vector<std::string>{"index.qmi", "journal.qml", "vault.json"}))
        << "the move waits for the last step";

    // Completing the presence step finishes the unlock, and only then does the move run.
    auto done = v.call("unlock_hello");
    ASSERT_TRUE(done) << done.error();
    EXPECT_TRUE((*done)["unlocked"].get<bool>());
    EXPECT_FALSE((*done)["legacy"].get<bool>());
    EXPECT_EQ(v.data_listing(), (std::vector<std::string>{"vault.qmv"}));
    // The unlock note counts both steps: password and presence.
    EXPECT_EQ(v.journal().back().detail, "Coffre déverrouillé (mot de passe, 2 étape(s))");

    // The moved vault keeps its presence step.
    ASSERT_TRUE(v.call("lock"));
    // After the move, the password still leads to the "hello" step, then unlock_hello opens the
    // vault.
    EXPECT_EQ((*v.unlock())["step"], "hello");
    EXPECT_TRUE((*v.call("unlock_hello"))["unlocked"].get<bool>());
}

TEST(OlderVault, AnOlderPresenceSetUpThatCannotMoveLeavesTheRecordAsItWas) {
    {
        SCOPED_TRACE("the user-bound protection refuses: a failed attempt");
        test::LegacyVaultOptions options;
        options.older_presence = true;
        OlderVault v(options);
        const auto before = test::snapshot_tree(v.data(), false);
        // The fake user key store is made to fail. The attempt counts as one failed password, and
        // "vault.json" keeps its exact bytes.
        v.protection.fake().set_failing(true);
        EXPECT_EQ(v.unlock().error(), "Mot de passe incorrect.");
        EXPECT_EQ(v.status()["failures"], 1);
        EXPECT_EQ(test::snapshot_tree(v.data(), false).at("vault.json"), before.at("vault.json"));
        EXPECT_FALSE(v.session().config->presence_layer);
    }
    {
        SCOPED_TRACE("the record cannot be rewritten: its own text, the attempt was right");
        test::LegacyVaultOptions options;
        options.older_presence = true;
        OlderVault v(options);
        // "vault.json" is replaced by a folder after the core has loaded it, so the layered record
        // cannot be written.
        fs::remove(v.data() / "vault.json");
        fs::create_directory(v.data() / "vault.json");
        auto refused = v.unlock();
        ASSERT_FALSE(refused);
        // The error keeps the system's own text. Because the password was right, no failure is
        // counted, the kept password is dropped and the unlock returns to the knowledge step.
        EXPECT_NE(refused.error().find("erreur du système n° 21 (EISDIR)"), std::string::npos) << refused.error();
        EXPECT_EQ(v.status()["failures"], 0);
        EXPECT_FALSE(v.session().config->presence_layer);
        EXPECT_FALSE(v.session().pending_password);
        EXPECT_EQ(v.status()["step"], "knowledge");
    }
}

TEST(OlderVault, ThePinWaitsForTheMove) {
    OlderVault v;
    // A PIN unlock is refused before the move, with a message asking for the master password once.
    auto refused = v.call("unlock_pin", {{"pin", "482915"}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "Mise à jour 0.4.0 : saisissez une fois votre mot de passe maître (le code PIN sera à redéfinir).");
    json st = v.status();
    // The refusal is not counted as a failed attempt, and status reports no PIN as available.
    EXPECT_EQ(st["failures"], 0) << "no attempt counted";
    EXPECT_FALSE(st["pinAvailable"].get<bool>());
}

// Fails the migration at one of its writes.
auth::MigrationWriteHook fail_at(std::string step) {
    // The hook is called at each named write of the move. It returns an error only when the name
    // equals `step`, so exactly one write fails.
    return [step](std::string_view at) -> Status {
        if (at == step) return Err(std::string("écriture refusée (essai)"));
        return {};
    };
}

TEST(OlderVault, AFailedWriteLeavesTheOlderVaultAsItWas) {
    // Covers each of the six named write steps of the move, each one on a fresh fixture.
    for (const char* step : {"staging", "half", "index", "journal", "set-aside", "place"}) {
        SCOPED_TRACE(step);
        OlderVault v;
        const auto before = test::snapshot_tree(v.data(), false);
        const vault::VaultConfig record = *v.session().config;
        // Sets the kept password the way a password unlock would, then runs the move directly with
        // one failing write.
        v.session().pending_password = SecretString(kPassword);
        auto moved = auth::migrate_to_store(v.core->app(), v.old.master, fail_at(step));
        ASSERT_FALSE(moved);
        EXPECT_EQ(moved.error(), "Migration vers le magasin 0.4.0 impossible : écriture refusée (essai)");
        // After the failure the data folder is byte-identical to before: no new file, no wiped
        // older file, no leftover staging folder.
        EXPECT_EQ(test::snapshot_tree(v.data(), false), before) << "nothing written, nothing wiped, no staging left";
        {
            app::Session& s = v.session();
            EXPECT_TRUE(s.legacy);
            EXPECT_EQ(*s.config, record);
            EXPECT_FALSE(s.store_half);
            // The kept password is dropped even when the move fails, and the session stays on the
            // older record.
            EXPECT_FALSE(s.pending_password) << "taken and dropped";
            EXPECT_FALSE(s.migration_notice);
        }
        // The older vault still opens, and moves this time.
        auto opened = v.unlock();
        ASSERT_TRUE(opened) << opened.error();
        EXPECT_TRUE((*opened)["unlocked"].get<bool>());
        EXPECT_EQ(v.data_listing(), (std::vector<std::string>{"vault.qmv"}));
    }
}

TEST(OlderVault, AVaultFileOfTheWrongLengthIsSetAsideNeverOverwritten) {
    OlderVault v;
    // A "vault.qmv" too short to be a vault file is not taken as a vault, so the older vault is
    // loaded.
    test::write_test_file(v.data() / "vault.qmv", "tronqué");
    v.start();  // a vault file of the wrong length does not count: the older vault is loaded
    ASSERT_TRUE(v.status()["legacy"].get<bool>());
    v.session().pending_password = SecretString(kPassword);
    // Even with the final placement failing, the short file no longer sits under the name
    // "vault.qmv".
    ASSERT_FALSE(auth::migrate_to_store(v.core->app(), v.old.master, fail_at("place")));
    auto listing = v.data_listing();
    EXPECT_EQ(std::count(listing.begin(), listing.end(), "vault.qmv"), 0);
    ASSERT_TRUE(v.unlock());
    listing = v.data_listing();
    // After a successful unlock there are two files: the new vault file, and the short file set
    // aside under a name starting with "vault.qmv.damaged-", with its bytes unchanged.
    ASSERT_EQ(listing.size(), 2u);
    EXPECT_EQ(listing[0], "vault.qmv");
    EXPECT_TRUE(listing[1].starts_with("vault.qmv.damaged-")) << listing[1];
    std::ifstream in(v.data() / listing[1], std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "tronqué");
}

TEST(OlderVault, AVaultFileThatAppearsMeanwhileIsLeftAlone) {
    OlderVault v;
    // A file of exactly kVaultFileSize bytes, written after the core started on the older vault.
    std::vector<std::uint8_t> other(store::kVaultFileSize, 0x5a);
    {
        std::ofstream out(v.data() / "vault.qmv", std::ios::binary);
        out.write(reinterpret_cast<const char*>(other.data()), static_cast<std::streamsize>(other.size()));
    }
    const auto before = test::snapshot_tree(v.data(), false);
    auto opened = v.unlock();
    // The move refuses to replace a vault file of the right length that it did not create. The
    // error asks for a restart so that file can be opened.
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(),
              "Migration vers le magasin 0.4.0 impossible : un fichier « vault.qmv » existe déjà ; redémarrez "
              "Quillmere pour l'ouvrir.");
    auto after = test::snapshot_tree(v.data(), false);
    // The attempt only touches "throttle.json"; everything else is byte-identical to before.
    after.erase("throttle.json");
    EXPECT_EQ(after, before);
    EXPECT_TRUE(v.status()["legacy"].get<bool>());
    EXPECT_FALSE(v.status()["unlocked"].get<bool>());
}

TEST(OlderVault, AnItemListThatDoesNotReadStopsTheMove) {
    struct Case {
        const char* what;
        std::function<void(OlderVault&)> spoil;
        const char* cause;
    };
    // Three ways an item list can fail to read: sealed under a random key, sealed correctly but
    // holding "{}" instead of an item list, and a folder in place of the file.
    const Case cases[] = {
        {"sealed under another key",
         [](OlderVault& v) {
             const auto other = test::seal_legacy_index(crypto::random_key(), v.old.items);
             std::ofstream(v.data() / "index.qmi", std::ios::binary | std::ios::trunc)
                 .write(reinterpret_cast<const char*>(other.data()), static_cast<std::streamsize>(other.size()));
         },
         "Échec d'authentification : clé incorrecte ou fichier altéré"},
        {"not an item list",
         [](OlderVault& v) {
             const auto sealed = crypto::seal(v.old.master, std::span<const std::uint8_t>(
                                                                 reinterpret_cast<const std::uint8_t*>("{}"), 2),
                                              store::kLabelLegacyIndex);
             std::ofstream(v.data() / "index.qmi", std::ios::binary | std::ios::trunc)
                 .write(reinterpret_cast<const char*>(sealed.data()), static_cast<std::streamsize>(sealed.size()));
         },
         "Métadonnées invalides"},
        {"a folder in its place",
         [](OlderVault& v) {
             fs::remove(v.data() / "index.qmi");
             fs::create_directory(v.data() / "index.qmi");
         },
         "« index.qmi » n'est pas un fichier ordinaire."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OlderVault v;
        // Each case spoils a fresh fixture after its start, so the core has already loaded the
        // older record.
        c.spoil(v);
        const auto before = test::snapshot_tree(v.data(), false);
        auto opened = v.unlock();
        ASSERT_FALSE(opened);
        // Each error names "index.qmi" and carries the cause text from the failing read.
        EXPECT_EQ(opened.error(),
                  std::string("Migration vers le magasin 0.4.0 impossible : « index.qmi » illisible (") + c.cause + ")");
        // Apart from "throttle.json", nothing changes. The vault stays older and locked, back at
        // the knowledge step.
        auto after = test::snapshot_tree(v.data(), false);
        after.erase("throttle.json");
        EXPECT_EQ(after, before);
        json st = v.status();
        EXPECT_TRUE(st["legacy"].get<bool>());
        EXPECT_FALSE(st["unlocked"].get<bool>());
        EXPECT_EQ(st["step"], "knowledge");
    }
}

TEST(OlderVault, MissingOrUnreadableFilesAroundTheRecord) {
    {
        SCOPED_TRACE("no item list: nothing to import");
        test::LegacyVaultOptions o;
        // With no item list, the move goes ahead and notes 0 items to import.
        o.index = false;
        OlderVault v(o);
        ASSERT_TRUE(v.unlock());
        EXPECT_TRUE(v.call("list_items").value().empty());
        bool noted = false;
        for (const auto& e : v.journal())
            noted |= e.detail == "Mise à jour 0.4.0 : coffre migré vers le magasin interne (0 élément(s) à importer)";
        EXPECT_TRUE(noted);
    }
    {
        SCOPED_TRACE("a journal that is not text is kept beside the new vault");
        OlderVault v;
        // Appends two bytes that are not valid text to the older journal.
        std::ofstream(v.data() / "journal.qml", std::ios::binary | std::ios::app) << "\xff\xfe";
        const auto kept = test::snapshot_tree(v.data(), false)["journal.qml"];
        ASSERT_TRUE(v.unlock());
        // The unreadable journal is kept, unchanged, beside the vault file.
        EXPECT_EQ(v.data_listing(), (std::vector<std::string>{"journal.qml", "vault.qmv"}));
        EXPECT_EQ(test::snapshot_tree(v.data(), false)["journal.qml"], kept);
        // None of its entries are carried over, so the new journal starts with the move note. The
        // 3 items are still listed.
        EXPECT_EQ(v.journal().front().kind, "security");
        EXPECT_EQ(v.call("list_items").value().size(), 3u);
    }
}

TEST(OlderVault, StagingLeftByAnInterruptedMoveIsSwept) {
    OlderVault v;
    // A staging folder named ".vault-migration-" followed by twelve lowercase hex digits is
    // removed by the next unlock.
    const fs::path stale = v.data() / ".vault-migration-0123456789ab";
    test::write_test_file(stale / "vault.qmv", "reste");
    // Names with a shorter suffix, upper-case digits or no leading dot do not match, so their
    // folders are left in place.
    for (const char* keep : {".vault-migration-0123", ".vault-migration-0123456789AB", "vault-migration-0123456789ab"})
        test::write_test_file(v.data() / keep / "x", "autre");
    ASSERT_TRUE(v.unlock());
    EXPECT_FALSE(fs::exists(stale));
    for (const char* keep : {".vault-migration-0123", ".vault-migration-0123456789AB", "vault-migration-0123456789ab"})
        EXPECT_TRUE(fs::exists(v.data() / keep / "x")) << keep;
}

TEST(OlderVault, OlderFilesLeftBehindGoOnlyWithTheirOwnVault) {
    OlderVault v;
    // A snapshot of the older files is taken before the move, so they can be put back later.
    const auto record = test::snapshot_tree(v.data(), false);
    ASSERT_TRUE(v.unlock());
    ASSERT_TRUE(v.call("lock"));
    // As if the move had been cut short after the new vault was in place.
    auto put_back = [&](const std::string& name) { test::write_test_file(v.data() / name, record.at(name).content); };
    {
        SCOPED_TRACE("another vault's record stays");
        test::TempDir other;
        test::write_legacy_vault(other.path(), other / "home", "Autre-Mot-de-passe-2");
        // A record from another older vault, with an older item list beside it, is left in place
        // by the unlock.
        test::write_test_file(v.data() / "vault.json", test::snapshot_tree(other.path(), false).at("vault.json").content);
        put_back("index.qmi");
        ASSERT_TRUE(v.unlock());
        EXPECT_EQ(v.data_listing(), (std::vector<std::string>{"index.qmi", "vault.json", "vault.qmv"}));
        ASSERT_TRUE(v.call("lock"));
    }
    {
        SCOPED_TRACE("its own record goes, with the files beside it");
        // When the record is this vault's own, the unlock removes it along with the item list and
        // journal.
        for (const char* name : {"vault.json", "index.qmi", "journal.qml"}) put_back(name);
        ASSERT_TRUE(v.unlock());
        EXPECT_EQ(v.data_listing(), (std::vector<std::string>{"vault.qmv"}));
    }
}

TEST(OlderVault, WithoutAKeptPasswordNothingMoves) {
    OlderVault v;
    const auto before = test::snapshot_tree(v.data(), false);
    // Without a kept password the move fails at once with a message asking for the master
    // password. The folder stays byte-identical and the session stays older.
    auto moved = auth::migrate_to_store(v.core->app(), v.old.master);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error(), "Mise à jour 0.4.0 : saisissez votre mot de passe maître.");
    EXPECT_EQ(test::snapshot_tree(v.data(), false), before);
    EXPECT_TRUE(v.session().legacy);
}

TEST(OlderVault, LockingKeepsTheRecordAndDropsThePassword) {
    OlderVault v;
    // Locking drops the kept password but keeps the loaded older record, so a later password
    // unlock still works.
    v.session().pending_password = SecretString(kPassword);
    ASSERT_TRUE(v.call("lock"));
    EXPECT_FALSE(v.session().pending_password);
    EXPECT_TRUE(v.session().config);
    EXPECT_TRUE(v.status()["legacy"].get<bool>());
    EXPECT_TRUE(v.unlock());
}

}  // namespace
}  // namespace qm::commands
