// The feature-settings command: the record's clean-up, and what a save
// changes (or, failing, leaves alone).
#include <gtest/gtest.h>

#include "auth/lock.hpp"
#include "auth/unlock.hpp"
#include "commands/cmd_features.hpp"
#include "disguise/appearance.hpp"
#include "feature_settings/change.hpp"
#include "panic/hotkey.hpp"
#include "store/vault_file.hpp"
#include "support/file_text.hpp"
#include "support/unlocked_app.hpp"
#include "vault/half.hpp"

namespace qm::feature_settings {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vault::FeatureSettings;

// A 64-character digest that passes the locked-program rule; the 63-character one in the table is
// dropped.
const std::string kHash(64, 'a');

// Starts from a default record and lets a capture-less lambda, converted to a function pointer,
// change only the fields a case cares about.
FeatureSettings with(void (*change)(FeatureSettings&)) {
    FeatureSettings f;
    change(f);
    return f;
}

TEST(FeatureSettings, NormalisedBeforeStoring) {
    struct Case {
        const char* name;
        FeatureSettings in;
        FeatureSettings out;
    };
    const Case cases[] = {
        {"folders trimmed, emptied ones dropped, sorted by bytes, once each",
         with([](FeatureSettings& f) { f.watched_folders = {" /d/b ", "/c/a", "", "  ", "/c/a", "/C/z"}; }),
         with([](FeatureSettings& f) { f.watched_folders = {"/C/z", "/c/a", "/d/b"}; })},
        {"a locked program needs a path and a 64-digit digest; kept ones stay unchanged and in place",
         with([](FeatureSettings& f) {
             // Only the blank path and the 63-character digest are removed. " /usr/bin/a " keeps
             // its spaces and stays after "/usr/bin/b", so kept entries are neither trimmed nor
             // re-sorted.
             f.locked_apps = {{"/usr/bin/b", kHash, "b"},
                              {"  ", kHash, "blank"},
                              {"/usr/bin/short", std::string(63, 'a'), "short"},
                              {" /usr/bin/a ", kHash, "a"}};
         }),
         with([](FeatureSettings& f) { f.locked_apps = {{"/usr/bin/b", kHash, "b"}, {" /usr/bin/a ", kHash, "a"}}; })},
        {"hotkey pieces trimmed and rejoined, case kept",
         with([](FeatureSettings& f) { f.panic_hotkey = " ctrl + alt + k "; }),
         with([](FeatureSettings& f) { f.panic_hotkey = "ctrl+alt+k"; })},
        {"an empty piece is dropped", with([](FeatureSettings& f) { f.panic_hotkey = "Ctrl++K"; }),
         with([](FeatureSettings& f) { f.panic_hotkey = "Ctrl+K"; })},
        {"one piece alone gives the default", with([](FeatureSettings& f) { f.panic_hotkey = "F9"; }),
         with([](FeatureSettings& f) { f.panic_hotkey = "Ctrl+Alt+L"; })},
        {"a lone plus gives the default", with([](FeatureSettings& f) { f.panic_hotkey = "+"; }),
         with([](FeatureSettings& f) { f.panic_hotkey = "Ctrl+Alt+L"; })},
        {"photo count 0 becomes 1, photo off without consent",
         with([](FeatureSettings& f) {
             // The count is clamped to 1..20. intruder_photo_enabled is cleared unless
             // intruder_photo_legal_ok is set, as the next case shows by keeping it on.
             f.intruder_photo_after = 0;
             f.intruder_photo_enabled = true;
         }),
         with([](FeatureSettings& f) { f.intruder_photo_after = 1; })},
        {"photo count above 20 becomes 20, photo stays on with consent",
         with([](FeatureSettings& f) {
             f.intruder_photo_after = 50;
             f.intruder_photo_enabled = true;
             f.intruder_photo_legal_ok = true;
         }),
         with([](FeatureSettings& f) {
             f.intruder_photo_after = 20;
             f.intruder_photo_enabled = true;
             f.intruder_photo_legal_ok = true;
         })},
        {"unknown disguise preset, flags kept",
         with([](FeatureSettings& f) { f.disguise = {true, "Notes", true, false}; }),
         with([](FeatureSettings& f) { f.disguise = {true, "calculator", true, false}; })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(normalize_feature_settings(c.in), c.out);
    }
}

class SetFeatures : public ::testing::Test {
protected:
    // Wraps the record as the command expects it, under a "settings" key.
    app::CommandResult call(const json& settings) {
        return u.call(commands::cmd_set_features, json{{"settings", settings}});
    }
    // Checks against the disk, not memory: it reads the vault file, takes its first kHalfSize
    // bytes and opens the sealed configuration with the open vault's slot.
    vault::VaultConfig stored_config() {
        auto file = store::read_vault_file(u.state->store.dir);
        EXPECT_TRUE(file.ok());
        auto half = std::span<const std::uint8_t>(*file).subspan(0, store::kHalfSize);
        auto cfg = vault::read_sealed_config(half, 0, u.vault.slot);
        EXPECT_TRUE(cfg.ok());
        // On a failed read, a default configuration makes the later comparison fail instead of
        // dereferencing an error.
        return cfg.ok() ? *cfg : vault::VaultConfig{};
    }
    // Reads the configuration of the session while holding its lock.
    FeatureSettings open_features() { return u.state->session.lock()->config->features; }
    fs::path appearance() const { return u.state->data_dir / "appearance.json"; }

    test::UnlockedApp u;
};

TEST_F(SetFeatures, StoresCarriesOutAndAnswersTheCleanRecord) {
    // Starts from the default hotkey, so arming the saved one can be seen.
    panic::set_panic_hotkey("Ctrl+Alt+L");
    // Keys that are left out take their defaults in the answer (no locked programs,
    // panicOnSessionLock true, neutralContextMenu false). intruderPhotoAfter 0 comes back as 1,
    // and the hotkey is trimmed with its lower case kept.
    const json settings = {{"watchedFolders", {" /home/a/b ", "/home/a/a"}},
                           {"panicHotkey", " ctrl + shift + k "},
                           {"intruderPhotoAfter", 0},
                           {"disguise", {{"enabled", true}, {"preset", "helper"}, {"hideTaskbar", true}}}};
    auto r = call(settings);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->dump(),
              R"({"watchedFolders":["/home/a/a","/home/a/b"],"lockedApps":[],"panicHotkey":"ctrl+shift+k",)"
              R"("panicOnSessionLock":true,"intruderPhotoEnabled":false,"intruderPhotoAfter":1,)"
              R"("intruderPhotoLegalOk":false,"disguise":{"enabled":true,"preset":"helper","hideTaskbar":true,)"
              R"("neutralContextMenu":false}})");

    // The answer is what the vault now holds, in memory and on disk.
    const FeatureSettings expected = open_features();
    EXPECT_EQ(r->dump(), vault::serialize_feature_settings(expected));
    EXPECT_EQ(stored_config().features, expected);
    EXPECT_EQ(*u.state->features_cache.lock(), expected);
    // The hotkey is armed exactly as stored, without case folding.
    EXPECT_EQ(panic::panic_hotkey_text(), "ctrl+shift+k");
    // The appearance file is rewritten to mirror the saved disguise, and the live window follows
    // it.
    EXPECT_EQ(disguise::load_appearance(u.state->data_dir), (vault::Disguise{true, "helper", true, false}));
    EXPECT_EQ(u.window->title(), "Assistant système");
    EXPECT_EQ(u.window->tooltip(), "Assistant");
    EXPECT_EQ(u.window->skip_taskbar(), true);

    auto journal = u.journal();
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal.back().kind, "settings");
    EXPECT_EQ(journal.back().detail, "Réglages des fonctions avancées mis à jour");
    // A settings change records no method in the journal.
    EXPECT_EQ(journal.back().method, "");
}

// Every refusal leaves the vault, the files beside it, the hotkey, the cache
// and the live disguise exactly as they were.
TEST_F(SetFeatures, RefusalsChangeNothing) {
    // A first save leaves a disguised state with a relabelled menu, so any later change to the
    // file, the labels or the window would show.
    ASSERT_TRUE(call({{"disguise", {{"enabled", true}, {"preset", "notes"}, {"neutralContextMenu", true}}}}).ok());
    const auto file_before = test::file_text(u.state->store.dir / "vault.qmv");
    const auto features_before = open_features();
    const auto appearance_before = test::file_text(appearance());
    const auto labels_before = test::menu_labels(*u.menu_entries);
    const auto journal_before = u.journal().size();

    struct Case {
        const char* name;
        json settings;
        std::string error;
    };
    const std::string big(70'000, 'x');  // more than the configuration region holds
    const Case cases[] = {
        {"a space is no key", {{"panicHotkey", "Ctrl+Space"}, {"disguise", {{"enabled", false}}}},
         "Raccourci panique invalide."},
        {"modifiers only", {{"panicHotkey", "Ctrl+Alt"}}, "Raccourci panique invalide."},
        {"a function key past F24 names none", {{"panicHotkey", "Ctrl+F25"}}, "Raccourci panique invalide."},
        {"a letter outside ASCII", {{"panicHotkey", "Ctrl+\xC3\xA9"}}, "Raccourci panique invalide."},
        {"a record the vault cannot hold", {{"watchedFolders", {"/" + big}}, {"disguise", {{"enabled", false}}}},
         ""},
        {"an undecodable record", {{"intruderPhotoAfter", -1}}, "invalid args `settings` for command `test`"},
        {"too long a disguise array", json::parse(R"({"disguise":[true,"notes",false,false,true]})"),
         "invalid args `settings` for command `test`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A marker title that any applied disguise would overwrite.
        u.window->set_title("unchanged");
        auto r = call(c.settings);
        ASSERT_FALSE(r.ok());
        // Only the first c.error.size() characters are compared: an empty expected message accepts
        // any error, and a decoding failure may add detail after its prefix.
        EXPECT_EQ(r.error().substr(0, c.error.size()), c.error);
        EXPECT_EQ(test::file_text(u.state->store.dir / "vault.qmv"), file_before);
        EXPECT_EQ(open_features(), features_before);
        EXPECT_EQ(*u.state->features_cache.lock(), features_before);
        // The default is the hotkey stored by the first save, since that save gave none.
        EXPECT_EQ(panic::panic_hotkey_text(), "Ctrl+Alt+L");
        EXPECT_EQ(test::file_text(appearance()), appearance_before);
        EXPECT_EQ(u.window->title(), "unchanged");
        EXPECT_EQ(test::menu_labels(*u.menu_entries), labels_before);
    }
    // No refusal leaves a journal entry.
    EXPECT_EQ(u.journal().size(), journal_before);
}

// The record the page was given, sent back as it is (the hotkey field left
// without an edit), is saved and journalled like any other: every successful
// save leaves its trace in the journal.
TEST_F(SetFeatures, WhatTheVaultShowsSentBackIsSavedAndJournalledAgain) {
    ASSERT_TRUE(call({{"watchedFolders", {"/home/a"}},
                      {"panicHotkey", "Ctrl+Shift+K"},
                      {"disguise", {{"enabled", true}, {"preset", "notes"}}}})
                    .ok());
    // Each case runs a setup step, then fetches the record the page would be shown and sends it
    // straight back.
    const struct {
        const char* what;
        void (*before)(const fs::path& data_dir);
    } cases[] = {
        {"as saved", [](const fs::path&) {}},
        {"again", [](const fs::path&) {}},
        {"with the appearance the other vault of the file saved since",
         [](const fs::path& data_dir) {
             // The appearance file is changed behind the open vault; fetching still returns the
             // vault's own record, and sending it back must still be a real save.
             ASSERT_TRUE(disguise::save_appearance(data_dir, {true, "updater", false, true}).ok());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.before(u.state->data_dir);
        auto shown = u.call(commands::cmd_get_features, json::object());
        ASSERT_TRUE(shown.ok()) << shown.error();
        const auto file_before = test::file_text(u.state->store.dir / "vault.qmv");
        const auto journal_before = u.journal().size();

        auto r = call(*shown);
        ASSERT_TRUE(r.ok()) << r.error();
        // The answer matches what was sent, byte for byte once serialised.
        EXPECT_EQ(r->dump(), shown->dump());
        // Sealed afresh, the saved configuration never reads the same twice.
        EXPECT_FALSE(test::file_text(u.state->store.dir / "vault.qmv") == file_before) << "the vault file was not saved";
        EXPECT_EQ(stored_config().features, open_features());
        EXPECT_EQ(vault::serialize_feature_settings(open_features()), shown->dump());
        auto journal = u.journal();
        // Exactly one new entry per save, even when the record is unchanged.
        ASSERT_EQ(journal.size(), journal_before + 1);
        EXPECT_EQ(journal.back().kind, "settings");
        EXPECT_EQ(journal.back().detail, "Réglages des fonctions avancées mis à jour");
    }
}

TEST_F(SetFeatures, ALockedVaultIsRefusedFirst) {
    u.lock();
    // The lock check comes before validation: "Ctrl+Space" would otherwise give the invalid-hotkey
    // error.
    EXPECT_EQ(call({{"panicHotkey", "Ctrl+Space"}}).error(), "Coffre verrouillé : déverrouillez Quillmere d'abord.");
    EXPECT_FALSE(fs::exists(appearance()));
    // No title was ever set, which shows nothing was applied.
    EXPECT_EQ(u.window->title(), std::nullopt);
}

// Locking shows what "appearance.json" holds; an unlock makes the file mirror
// the vault just opened.
TEST_F(SetFeatures, LockAndUnlockFollowTheAppearanceFile) {
    // The vault stores updater with the neutral menu label.
    ASSERT_TRUE(call({{"disguise", {{"enabled", true}, {"preset", "updater"}, {"neutralContextMenu", true}}}}).ok());
    // The other vault of the file saved its own appearance meanwhile.
    ASSERT_TRUE(disguise::save_appearance(u.state->data_dir, {true, "notes", false, false}).ok());
    auth::lock_session(u.app, "manuel");
    // Locking applies the file's notes record, not the vault's. Its fourth flag is false, so the
    // menu keeps the program's own label.
    EXPECT_EQ(u.window->title(), "Bloc-notes");
    EXPECT_EQ(test::menu_labels(*u.menu_entries).at("files"), "Sécuriser avec Quillmere");

    auto unlocked = auth::unlock(u.app, SecretString("Orange-Vélo-42!"));
    ASSERT_TRUE(unlocked.ok()) << unlocked.error();
    ASSERT_TRUE((*unlocked)["unlocked"].get<bool>());
    // Unlocking rewrites the file with the opened vault's record, and the updater's menu label
    // appears because that record's neutral flag is set.
    EXPECT_EQ(disguise::load_appearance(u.state->data_dir), (vault::Disguise{true, "updater", false, true}));
    EXPECT_EQ(u.window->title(), "Mises à jour système");
    EXPECT_EQ(test::menu_labels(*u.menu_entries).at("files"), "Vérifier les mises à jour");
}

// The hotkey text follows the open vault: a lock keeps the last vault's
// combination armed, and the next unlock puts the vault's own back.
TEST_F(SetFeatures, TheHotkeySurvivesALockAndComesBackWithTheVault) {
    // The combination keeps its case when stored and armed.
    ASSERT_TRUE(call({{"panicHotkey", "Ctrl+Shift+J"}}).ok());
    auth::lock_session(u.app, "manuel");
    EXPECT_EQ(panic::panic_hotkey_text(), "Ctrl+Shift+J");

    panic::set_panic_hotkey("Ctrl+Alt+L");  // as a fresh start of the program would
    auto unlocked = auth::unlock(u.app, SecretString("Orange-Vélo-42!"));
    ASSERT_TRUE(unlocked.ok()) << unlocked.error();
    ASSERT_TRUE((*unlocked)["unlocked"].get<bool>());
    // The unlock re-arms the vault's stored combination over the reset default.
    EXPECT_EQ(panic::panic_hotkey_text(), "Ctrl+Shift+J");
}

}  // namespace
}  // namespace qm::feature_settings
