// The recovery key through the dispatcher: unlocking with it (which sets a
// new master password), renewing it, and the epoch rule when the session
// changes while a command waits on its worker.
#include <gtest/gtest.h>

#include <atomic>
#include <regex>

#include "app/app_state.hpp"
#include "store/vault_file.hpp"
#include "support/core_fixture.hpp"
#include "totp/codes.hpp"

namespace qm::test {
namespace {

using json = nlohmann::ordered_json;

constexpr const char* kNewPassword = "Lilas-Fenêtre-58;";
// This has the form of a key (eight groups of four) but opens nothing.
constexpr const char* kWrongKey = "ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ";
constexpr const char* kWrongKeyText = "Clé de récupération incorrecte.";
constexpr const char* kLockedText = "Coffre verrouillé : déverrouillez Quillmere d'abord.";

class RecoveryTest : public CoreFixture {
protected:
    // The value on success, or the error text as a JSON string, so callers either compare text or
    // check is_object.
    json recover(const std::string& key, const char* new_password = kNewPassword) {
        auto r = call("recover", {{"recovery", key}, {"newPassword", new_password}});
        return r.ok() ? r.value() : json(r.error());
    }
    // This dereferences the session's half, so it may only be called while a vault is open.
    int open_half() { return *core->state().session.lock()->store_half; }

    // The half header and sealed configuration of `half` as they are on disk.
    std::vector<std::uint8_t> header_and_config(int half) {
        auto file = store::read_vault_file(core->state().store.dir);
        EXPECT_TRUE(file.ok());
        if (!file.ok()) return {};
        const auto start = file->begin() + static_cast<std::ptrdiff_t>(half * store::kHalfSize);
        return {start, start + static_cast<std::ptrdiff_t>(store::kConfigRegion.offset + store::kConfigRegion.size)};
    }

    // Runs `act` once, on the worker thread, when the `n`-th blocking job of
    // the core starts: the command that waits on that job sees the session
    // change under it.
    void during_job(int n, std::function<void()> act) {
        // The counter is shared so every copy of the hook sees the same count. It is atomic
        // because the hook runs on the worker. act fires on the n-th job only.
        auto seen = std::make_shared<std::atomic<int>>(0);
        core->app().runtime().set_blocking_hook([seen, n, act] {
            if (++*seen == n) act();
        });
    }
    // Clears the hook so later commands in the test run undisturbed.
    void no_hook() { core->app().runtime().set_blocking_hook(nullptr); }
};

// The timestamp is ignored; kind, detail and method must all match.
bool has_entry(const std::vector<store::Entry>& journal, const store::Entry& wanted) {
    for (const auto& e : journal)
        if (e.kind == wanted.kind && e.detail == wanted.detail && e.method == wanted.method) return true;
    return false;
}

TEST_F(RecoveryTest, TheKeySetsANewPasswordThatReplacesTheOldOne) {
    std::string key = create_vault();
    ASSERT_TRUE(call("lock").ok());
    // Typed as people type it: small letters, no dashes, blanks around.
    std::string typed = " \n" + std::regex_replace(key, std::regex("-"), "") + "\t ";
    for (char& c : typed) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    json st = recover(typed);
    ASSERT_TRUE(st.is_object()) << st;
    EXPECT_TRUE(st["unlocked"].get<bool>());
    EXPECT_EQ(st["steps"], json::array({"knowledge"}));
    const auto j = journal();
    ASSERT_GE(j.size(), 2u);
    // The unlock entry comes second to last, and the password reset is the last entry.
    EXPECT_EQ(j[j.size() - 2].detail, "Coffre déverrouillé (clé de récupération, 1 étape(s))");
    EXPECT_EQ(j[j.size() - 2].method, "clé de récupération");
    EXPECT_EQ(j.back().kind, "security");
    EXPECT_EQ(j.back().detail, "Mot de passe maître réinitialisé avec la clé de récupération");

    ASSERT_TRUE(call("lock").ok());
    EXPECT_EQ(error_of("unlock", {{"password", kVaultPassword}}), "Mot de passe incorrect.");
    ASSERT_TRUE(call("unlock", {{"password", kNewPassword}}).ok());
    // The key itself stays valid.
    ASSERT_TRUE(call("lock").ok());
    // Recovering again sets the password back to kVaultPassword.
    EXPECT_TRUE(recover(key, kVaultPassword).is_object());
}

TEST_F(RecoveryTest, WrongAndUnreadableKeysAreFailedAttempts) {
    const std::string key = create_vault();
    ASSERT_TRUE(call("lock").ok());
    // A key has 32 symbols, and the dashes only separate them. The alphabet in the form used below
    // leaves out U.
    const std::string rows[] = {
        kWrongKey,
        "pas une clé",
        std::regex_replace(key, std::regex("^."), "U"),  // U is no symbol of the alphabet
        key.substr(0, key.size() - 1),                  // 31 symbols
        key + "00",                                     // 34 symbols
    };
    std::uint32_t n = 0;
    for (const std::string& typed : rows) {
        EXPECT_EQ(recover(typed), kWrongKeyText) << typed;
        EXPECT_EQ(failures(), ++n) << typed;
    }
    // The fifth failure started a 30-second lockout. After it the right key opens and the count
    // returns to 0.
    clock.advance(30);  // the fifth started a lock-out
    ASSERT_TRUE(recover(key).is_object());
    EXPECT_EQ(failures(), 0u);
    const auto j = journal();
    for (std::uint32_t i = 1; i <= n; ++i)
        EXPECT_TRUE(has_entry(j, {0, "fail", "Échec de déverrouillage (clé de récupération), tentative n° " +
                                                 std::to_string(i), ""}))
            << i;
}

TEST_F(RecoveryTest, WeakPasswordIsRefusedFirstAndTheLockoutHolds) {
    const std::string key = create_vault();
    ASSERT_TRUE(call("lock").ok());
    // Four wrong passwords and one wrong key make five, so the lockout starts.
    for (int i = 0; i < 4; ++i) error_of("unlock", {{"password", kWrongPassword}});
    EXPECT_EQ(recover(kWrongKey), kWrongKeyText);  // the fifth: passwords and keys count together
    EXPECT_EQ(failures(), 5u);
    // A weak new password is refused before the lockout and before the key is tried, and it is not
    // counted. The same holds after the 30 seconds.
    EXPECT_EQ(recover(key, "faible"),
              "Mot de passe trop faible : 12 caractères minimum, une majuscule, un chiffre, un symbole");
    EXPECT_EQ(recover(key), "Trop de tentatives. Réessayez dans 30 s.");
    EXPECT_EQ(failures(), 5u);
    clock.advance(30);
    EXPECT_EQ(recover(key, "faible"),
              "Mot de passe trop faible : 12 caractères minimum, une majuscule, un chiffre, un symbole");
    EXPECT_EQ(failures(), 5u);
    EXPECT_TRUE(recover(key).is_object());
}

// No vault was created, so every key, readable or not, ends in the file error and no failure is
// counted.
TEST_F(RecoveryTest, WithoutAVaultFileTheFileErrorIsAnsweredAndNothingCounted) {
    // An unreadable text goes the same road as a real key: it reaches the file.
    for (const char* typed : {kWrongKey, "pas une clé"}) {
        const json answer = recover(typed);
        ASSERT_TRUE(answer.is_string());
        EXPECT_NE(answer.get<std::string>().find("fichier ou dossier introuvable"), std::string::npos) << answer;
    }
    EXPECT_EQ(failures(), 0u);
}

TEST_F(RecoveryTest, EachKeyOpensItsOwnHalf) {
    create_vault();
    const int first = open_half();
    const std::string second_key = create_second_vault();
    ASSERT_TRUE(call("lock").ok());
    // The second key opens the other half. Its password is replaced by kNewPassword, while the
    // first vault's password still opens the first half.
    ASSERT_TRUE(recover(second_key).is_object());
    EXPECT_EQ(open_half(), 1 - first);
    ASSERT_TRUE(call("lock").ok());
    ASSERT_TRUE(call("unlock", {{"password", kVaultPassword}}).ok());
    EXPECT_EQ(open_half(), first);
    ASSERT_TRUE(call("lock").ok());
    EXPECT_EQ(error_of("unlock", {{"password", kSecondPassword}}), "Mot de passe incorrect.");
    ASSERT_TRUE(call("unlock", {{"password", kNewPassword}}).ok());
    EXPECT_EQ(open_half(), 1 - first);
}

// Recovering while a vault is open first locks it: nothing it held (a key on
// show, a set-up begun) carries over to the vault the key opens.
TEST_F(RecoveryTest, RecoveringWhileOpenLocksFirst) {
    create_vault();
    // The renewal leaves its key in pending_recovery, and setup_begin leaves a set-up pending.
    // Recovering must clear both and journal the lock.
    const std::string key = call("regenerate_recovery", {{"password", kVaultPassword}}).value();
    ASSERT_TRUE(call("setup_begin", {{"password", kSecondPassword}, {"second", true}}).ok());
    ASSERT_TRUE(recover(key).is_object());
    {
        auto s = core->state().session.lock();
        EXPECT_FALSE(s->pending_recovery.has_value());
        EXPECT_FALSE(s->pending_setup.has_value());
    }
    EXPECT_TRUE(has_entry(journal(), {0, "lock", "Verrouillé (nouveau déverrouillage)", "nouveau déverrouillage"}));
}

// With a TOTP step the new password waits for it: applied when the code is
// right, dropped when the step is abandoned.
TEST_F(RecoveryTest, TheNewPasswordWaitsForTheTotpStep) {
    const std::string key = create_vault();
    auto setup = call("totp_setup");
    ASSERT_TRUE(setup.ok()) << setup.error();
    auto secret = totp::decode_base32(setup.value()["secret"].get<std::string>());
    ASSERT_TRUE(secret);
    const auto code = [&] {
        return totp::code_at_step(*secret, static_cast<std::uint64_t>(clock.now_unix()) / 30);
    };
    // Enabling TOTP adds a second step after the knowledge step.
    ASSERT_TRUE(call("totp_enable", {{"code", code()}}).ok());
    ASSERT_TRUE(call("lock").ok());

    json st = recover(key);
    ASSERT_TRUE(st.is_object()) << st;
    EXPECT_FALSE(st["unlocked"].get<bool>());
    EXPECT_EQ(st["step"], "totp");
    EXPECT_EQ(st["steps"], json::array({"knowledge", "totp"}));
    // Abandoning the step drops the new password, so the old one stays in force.
    ASSERT_TRUE(call("cancel_totp").ok());
    EXPECT_EQ(error_of("unlock", {{"password", kNewPassword}}), "Mot de passe incorrect.");

    // Sixty seconds is two 30-second steps, so code() gives a code that has not been used before.
    clock.advance(60);  // a later code: one code opens once
    ASSERT_TRUE(recover(key).is_object());
    auto done = call("unlock_totp", {{"code", code()}});
    ASSERT_TRUE(done.ok()) << done.error();
    EXPECT_TRUE(done.value()["unlocked"].get<bool>());
    EXPECT_EQ(journal().back().detail, "Mot de passe maître réinitialisé avec la clé de récupération");
    ASSERT_TRUE(call("lock").ok());
    ASSERT_TRUE(call("unlock", {{"password", kNewPassword}}).ok());
    // The new password opens only the first step; TOTP is still asked for.
    EXPECT_EQ(call("status").value()["step"], "totp");
}

// A new password left in the session by a recovery that never completed must
// not become the password at the next ordinary unlock.
TEST_F(RecoveryTest, PasswordLeftByAnUnfinishedRecoveryIsDropped) {
    create_vault();
    ASSERT_TRUE(call("lock").ok());
    // Puts a password into the session directly, as if a recovery had stopped halfway.
    core->state().session.lock()->pending_new_password = SecretString("Intrus-Mot-91!");
    ASSERT_TRUE(call("unlock", {{"password", kVaultPassword}}).ok());
    EXPECT_FALSE(core->state().session.lock()->pending_new_password.has_value());
    ASSERT_TRUE(call("lock").ok());
    EXPECT_EQ(error_of("unlock", {{"password", "Intrus-Mot-91!"}}), "Mot de passe incorrect.");
    EXPECT_TRUE(call("unlock", {{"password", kVaultPassword}}).ok());
}

TEST_F(RecoveryTest, RenewalRevokesThePreviousKeys) {
    const std::string old_key = create_vault();
    json k1 = call("regenerate_recovery", {{"password", kVaultPassword}}).value();
    json k2 = call("regenerate_recovery", {{"password", kVaultPassword}}).value();
    // Eight groups of four symbols, drawn from the 32-symbol alphabet.
    const std::regex form("([0-9A-HJKMNP-TV-Z]{4}-){7}[0-9A-HJKMNP-TV-Z]{4}");
    ASSERT_TRUE(k1.is_string() && std::regex_match(k1.get<std::string>(), form)) << k1;
    ASSERT_TRUE(k2.is_string() && k2 != k1) << k2;
    // The newest key is held for display. A renewal is not a migration, so no notice is raised and
    // migration_key gives null.
    EXPECT_EQ(core->state().session.lock()->pending_recovery->view(), k2.get<std::string>());
    EXPECT_FALSE(call("status").value()["migrationNotice"].get<bool>());
    EXPECT_TRUE(call("migration_key").value().is_null());
    int renewals = 0;
    for (const auto& e : journal())
        if (e.kind == "security" && e.detail == "Nouvelle clé de récupération générée (l'ancienne est révoquée)" &&
            e.method == "mot de passe")
            ++renewals;
    EXPECT_EQ(renewals, 2);

    ASSERT_TRUE(call("lock").ok());
    EXPECT_EQ(recover(old_key), kWrongKeyText);
    EXPECT_EQ(recover(k1.get<std::string>()), kWrongKeyText);
    // Both revoked keys count as failed attempts.
    EXPECT_EQ(failures(), 2u);
    EXPECT_TRUE(recover(k2.get<std::string>()).is_object());
}

TEST_F(RecoveryTest, RenewalRefusals) {
    const std::string key = create_vault();
    EXPECT_EQ(error_of("regenerate_recovery", {{"password", kWrongPassword}}), "Mot de passe incorrect.");
    EXPECT_EQ(failures(), 1u);
    const auto j = journal();
    ASSERT_FALSE(j.empty());
    EXPECT_EQ(j.back().detail,
              "Échec de déverrouillage (mot de passe (nouvelle clé de récupération)), tentative n° 1");
    EXPECT_EQ(j.back().method, "mot de passe (nouvelle clé de récupération)");
    EXPECT_FALSE(core->state().session.lock()->pending_recovery.has_value());

    // Four more wrong passwords make five, and the lockout then refuses even the right password.
    for (int i = 0; i < 4; ++i) error_of("regenerate_recovery", {{"password", kWrongPassword}});
    EXPECT_EQ(error_of("regenerate_recovery", {{"password", kVaultPassword}}),
              "Trop de tentatives. Réessayez dans 30 s.");
    EXPECT_EQ(failures(), 5u);
    clock.advance(30);
    ASSERT_TRUE(call("regenerate_recovery", {{"password", kVaultPassword}}).ok());
    EXPECT_EQ(failures(), 0u);

    ASSERT_TRUE(call("lock").ok());
    EXPECT_EQ(error_of("regenerate_recovery", {{"password", kVaultPassword}}), kLockedText);
    EXPECT_EQ(error_of("migration_key"), kLockedText);
    // recovery_dismiss succeeds while locked. The first key no longer opens, because renewals
    // revoked it.
    EXPECT_TRUE(call("recovery_dismiss").value().is_null());
    EXPECT_EQ(recover(key), kWrongKeyText);
}

TEST_F(RecoveryTest, HeldKeyAndMigrationNotice) {
    create_vault();
    {
        auto s = core->state().session.lock();
        // Sets a held key and the notice directly, then checks that dismissing clears both.
        s->pending_recovery = SecretString("AAAA-BBBB-CCCC-DDDD-EEEE-FFFF-GGGG-HHHH");
        s->migration_notice = true;
    }
    EXPECT_TRUE(call("status").value()["migrationNotice"].get<bool>());
    EXPECT_EQ(call("migration_key").value(), "AAAA-BBBB-CCCC-DDDD-EEEE-FFFF-GGGG-HHHH");
    EXPECT_TRUE(call("recovery_dismiss").value().is_null());
    EXPECT_TRUE(call("migration_key").value().is_null());
    EXPECT_FALSE(call("status").value()["migrationNotice"].get<bool>());
    // With the held key dismissed, there is nothing left to export.
    EXPECT_EQ(error_of("export_recovery_pdf"),
              "Aucune clé de récupération à exporter (elle n'est affichée qu'à sa création).");
}

// The renewal's worker runs while the session locks, or while another vault
// is opened: nothing is saved or held, and the previous key keeps working.
TEST_F(RecoveryTest, SessionChangeDuringTheRenewalChangesNothing) {
    const std::string key = create_vault();
    const int first = open_half();
    create_second_vault();
    const auto first_before = header_and_config(first);
    const auto second_before = header_and_config(1 - first);

    // The lock runs during the renewal's second blocking job. When the renewal resumes, the
    // session has changed, so it answers locked and writes nothing.
    during_job(2, [this] { ASSERT_TRUE(call("lock").ok()); });
    EXPECT_EQ(error_of("regenerate_recovery", {{"password", kVaultPassword}}), kLockedText);
    no_hook();
    EXPECT_FALSE(core->state().session.lock()->pending_recovery.has_value());
    EXPECT_EQ(header_and_config(first), first_before);

    ASSERT_TRUE(call("unlock", {{"password", kVaultPassword}}).ok());
    // Here the session ends up open on the other vault. Neither half's bytes may change, and no
    // key may be held.
    during_job(2, [this] {
        ASSERT_TRUE(call("lock").ok());
        ASSERT_TRUE(call("unlock", {{"password", kSecondPassword}}).ok());
    });
    EXPECT_EQ(error_of("regenerate_recovery", {{"password", kVaultPassword}}), kLockedText);
    no_hook();
    EXPECT_EQ(open_half(), 1 - first);
    EXPECT_FALSE(core->state().session.lock()->pending_recovery.has_value());
    EXPECT_EQ(header_and_config(first), first_before);
    EXPECT_EQ(header_and_config(1 - first), second_before);

    ASSERT_TRUE(call("lock").ok());
    // The first key still opens the first half, so the renewal did not take effect.
    EXPECT_TRUE(recover(key).is_object());
    EXPECT_EQ(open_half(), first);
}

// A lock during the re-check's own derivation: the check no longer speaks
// for an open vault.
TEST_F(RecoveryTest, LockDuringTheRecheckAnswersLocked) {
    create_vault();
    const std::size_t entries = journal().size();
    // The lock runs during the first blocking job, the password re-check, so the clearing answers
    // locked.
    during_job(1, [this] { ASSERT_TRUE(call("lock").ok()); });
    EXPECT_EQ(error_of("journal_clear", {{"password", kVaultPassword}}), kLockedText);
    no_hook();
    ASSERT_TRUE(call("unlock", {{"password", kVaultPassword}}).ok());
    // The journal grew by the lock and unlock entries, which shows it was not cleared.
    EXPECT_GT(journal().size(), entries);  // nothing cleared: the lock and unlock were added
}

}  // namespace
}  // namespace qm::test
