/*
 * Tests of TOTP enrolment, the TOTP unlock step and TOTP disabling through the app's commands, on
 * an unlocked test app with a clock the tests can advance. The fixture keeps the secret from
 * totp_setup as an authenticator would, computes codes for the clock's current step, and reaches
 * the TOTP step by locking and entering the password. Tests check error texts, the failure count
 * persisted by the throttle, journal lines and session state. Setup holds a pending secret, enable
 * consumes it and returns ten backup codes, and each accepted code or backup code is spent once.
 * TotpDisable adds cmd_totp_disable, which takes the password and a current app code.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "auth/lock.hpp"
#include "auth/status.hpp"
#include "commands/cmd_auth.hpp"
#include "commands/cmd_totp.hpp"
#include "store/vault_file.hpp"
#include "support/unlocked_app.hpp"
#include "totp/codes.hpp"
#include "vault/throttle.hpp"

namespace qm::totp {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The password cmd_unlock accepts for the fixture's vault.
constexpr const char* kPassword = "Orange-Vélo-42!";
constexpr const char* kWrongCodeAtEnrolment = "Code incorrect. Vérifiez l'heure de votre téléphone et réessayez.";

class TotpStep : public test::UnlockedApp, public ::testing::Test {
protected:
    SecretBytes secret;
    std::vector<std::string> backups;

    // Same 30-second steps as code_at_step, read from the fixture's clock, so clock.advance(30)
    // moves exactly one step.
    std::uint64_t step_now() const { return static_cast<std::uint64_t>(clock.now_unix()) / 30; }
    std::string code(std::int64_t steps_ahead = 0) const {
        // A negative steps_ahead wraps in the conversion and wraps back in the addition, giving an
        // earlier step.
        return code_at_step(secret, step_now() + static_cast<std::uint64_t>(steps_ahead));
    }

    // totp_setup, keeping the secret as an authenticator would.
    nlohmann::ordered_json setup() {
        auto r = call(commands::cmd_totp_setup, json::object());
        EXPECT_TRUE(r.ok()) << r.error();
        // On failure an empty object is returned so the test can go on reporting instead of
        // reading a missing value.
        if (!r.ok()) return {};
        // The answer carries the secret as Base32; decoding gives the raw bytes code_at_step
        // needs.
        auto decoded = decode_base32(r.value()["secret"].get<std::string>());
        EXPECT_TRUE(decoded);
        secret = std::move(*decoded);
        return r.value();
    }

    void enrol() {
        setup();
        auto r = call(commands::cmd_totp_enable, {{"code", code()}});
        ASSERT_TRUE(r.ok()) << r.error();
        // A successful enable answers with the backup codes as a JSON array of strings.
        backups = r.value().get<std::vector<std::string>>();
    }

    app::CommandResult unlock_totp(const std::string& c) { return call(commands::cmd_unlock_totp, {{"code", c}}); }

    // Lock, then the password step: the session waits at the TOTP step.
    void lock_and_enter_password() {
        auth::lock_session(app, "manuel");
        auto r = call(commands::cmd_unlock, {{"password", kPassword}});
        ASSERT_TRUE(r.ok()) << r.error();
        // With TOTP enabled, the password alone leaves the session locked and waiting at the
        // "totp" step.
        ASSERT_EQ(r.value()["step"], "totp");
        ASSERT_EQ(r.value()["unlocked"], false);
    }

    json status() { return auth::status(app).to_json(); }
    // Read back from the throttle file in the data folder, so the count is what was persisted.
    std::uint32_t failures() { return vault::load_throttle(state->data_dir).failures; }
    std::size_t backup_left() { return call(commands::cmd_totp_status, json::object()).value()["backupLeft"]; }
};

TEST_F(TotpStep, SetupAnswersSecretAddressAndQrInThatOrder) {
    const auto answer = setup();
    std::vector<std::string> keys;
    for (auto& [k, v] : answer.items()) keys.push_back(k);
    // The answer is ordered_json, which keeps insertion order, so items() shows the order the
    // command wrote the keys.
    EXPECT_EQ(keys, (std::vector<std::string>{"secret", "uri", "qrSvg"}));
    const std::string s = answer["secret"];
    // 32 Base32 characters carry 160 bits, so the decoded size checked next is 20 bytes.
    EXPECT_TRUE(std::regex_match(s, std::regex("[A-Z2-7]{32}"))) << s;
    EXPECT_EQ(secret.size(), kSecretBytes);
    EXPECT_NE(answer["uri"].get<std::string>().find("?secret=" + s + "&"), std::string::npos);
    EXPECT_TRUE(answer["qrSvg"].get<std::string>().starts_with("<?xml"));
    // The session holds the pending secret as the same Base32 text the answer gave.
    EXPECT_EQ(state->session.lock()->pending_totp_secret->view(), s);
}

TEST_F(TotpStep, EnrolmentCommandsNeedTheOpenVault) {
    lock();
    EXPECT_EQ(call(commands::cmd_totp_setup, json::object()).error(), app::kVaultLockedFirstText);
    EXPECT_EQ(call(commands::cmd_totp_enable, {{"code", "123456"}}).error(), app::kVaultLockedFirstText);
    // Status answers "Aucun coffre." rather than the locked text, and cancelling succeeds with
    // null even when locked.
    EXPECT_EQ(call(commands::cmd_totp_status, json::object()).error(), "Aucun coffre.");
    EXPECT_TRUE(call(commands::cmd_totp_setup_cancel, json::object()).value().is_null());
}

TEST_F(TotpStep, EnableWithoutPendingSecretOrWithWrongCode) {
    EXPECT_EQ(call(commands::cmd_totp_enable, {{"code", "123456"}}).error(), "Aucune configuration TOTP en cours.");

    setup();
    // Picks whichever of two codes differs from the current one, so it is always wrong.
    const std::string wrong = code() == "000000" ? "000001" : "000000";
    EXPECT_EQ(call(commands::cmd_totp_enable, {{"code", wrong}}).error(), kWrongCodeAtEnrolment);
    // The pending secret stays: the right code now succeeds without a new setup.
    auto r = call(commands::cmd_totp_enable, {{"code", code()}});
    ASSERT_TRUE(r.ok()) << r.error();
    // Ten backup codes, each four characters, dash, four characters.
    EXPECT_EQ(r.value().size(), 10u);
    for (auto& c : r.value()) EXPECT_TRUE(std::regex_match(c.get<std::string>(), std::regex("[a-z2-9]{4}-[a-z2-9]{4}")));
    EXPECT_FALSE(state->session.lock()->pending_totp_secret);
    EXPECT_EQ(failures(), 0u) << "enrolment codes are not unlock attempts";

    const json st = call(commands::cmd_totp_status, json::object()).value();
    EXPECT_EQ(st, (json{{"enabled", true}, {"backupLeft", 10}}));
    EXPECT_TRUE(journal_has("Double authentification (TOTP) activée"));
    EXPECT_EQ(state->session.lock()->config->totp_last_step, 0u) << "enabling does not spend the code";
    EXPECT_FALSE(call(commands::cmd_totp_enable, {{"code", code()}}).ok()) << "the pending secret was consumed";
}

TEST_F(TotpStep, CancelledSetupAfterCancelCannotBeConfirmed) {
    setup();
    call(commands::cmd_totp_setup_cancel, json::object()).value();
    EXPECT_EQ(call(commands::cmd_totp_enable, {{"code", code()}}).error(), "Aucune configuration TOTP en cours.");
}

// The pending secret never became enabled, so after the lock the password alone unlocks and the
// secret is gone.
TEST_F(TotpStep, LockingDropsAnEnrolmentNotYetConfirmed) {
    setup();
    auth::lock_session(app, "manuel");
    auto r = call(commands::cmd_unlock, {{"password", kPassword}});
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r.value()["unlocked"], true);
    EXPECT_FALSE(state->session.lock()->pending_totp_secret);
    EXPECT_EQ(call(commands::cmd_totp_enable, {{"code", code()}}).error(), "Aucune configuration TOTP en cours.");
    EXPECT_EQ(json(call(commands::cmd_totp_status, json::object()).value()), (json{{"enabled", false}, {"backupLeft", 0}}));
}

TEST_F(TotpStep, ReEnrolmentCancelledKeepsTheOldSecretAndCodes) {
    enrol();
    // setup overwrites the secret member, so the first secret is kept here and put back after the
    // cancel.
    const SecretBytes first = secret;
    setup();
    call(commands::cmd_totp_setup_cancel, json::object()).value();
    secret = first;
    lock_and_enter_password();
    auto r = unlock_totp(code());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(backup_left(), 10u);
}

TEST_F(TotpStep, PasswordThenCodeUnlocksAndCodesAreSpentOnce) {
    enrol();
    lock_and_enter_password();
    EXPECT_EQ(status()["totpPending"], true);

    // A wrong code counts as a failed attempt and leaves the step waiting.
    EXPECT_EQ(unlock_totp("000000" == code() ? "111111" : "000000").error(), "Code incorrect.");
    EXPECT_EQ(failures(), 1u);
    EXPECT_EQ(status()["step"], "totp");

    // The code that confirmed the enrolment still opens once (enabling did not spend it).
    auto ok = unlock_totp(code());
    ASSERT_TRUE(ok.ok()) << ok.error();
    EXPECT_EQ(ok.value()["unlocked"], true);
    EXPECT_EQ(ok.value()["step"], "knowledge");
    // A successful unlock resets the failure count.
    EXPECT_EQ(failures(), 0u);
    EXPECT_TRUE(journal_has("Coffre déverrouillé (mot de passe, 2 étape(s))"));
    EXPECT_TRUE(journal_has("Échec de déverrouillage (TOTP), tentative n° 1"));

    // After a lock the same code is a replay; being six digits it is no backup code either.
    lock_and_enter_password();
    // The last accepted step is the current one, so its code is refused as a replay.
    EXPECT_EQ(unlock_totp(code()).error(), "Code incorrect.");
    // The next step's code opens.
    clock.advance(30);
    ASSERT_TRUE(unlock_totp(code()).ok());

    // A backup code opens once, typed in any case and spacing.
    lock_and_enter_password();
    std::string typed = backups[3];
    // Uppercased, with the dash at index 4 replaced by a space; normalisation still finds the
    // code.
    std::transform(typed.begin(), typed.end(), typed.begin(), ::toupper);
    typed[4] = ' ';
    auto by_backup = unlock_totp(typed);
    ASSERT_TRUE(by_backup.ok()) << by_backup.error();
    EXPECT_EQ(backup_left(), 9u);
    lock_and_enter_password();
    // A spent backup code is refused and the count stays at 9, while another unused one still
    // opens.
    EXPECT_EQ(unlock_totp(backups[3]).error(), "Code incorrect.");
    EXPECT_EQ(backup_left(), 9u);
    ASSERT_TRUE(unlock_totp(backups[4]).ok());
    EXPECT_EQ(backup_left(), 8u);
}

TEST_F(TotpStep, RefusedBeforeItsTurnWithoutCountingAnAttempt) {
    enrol();
    // Unlocked: no step is waiting.
    EXPECT_EQ(unlock_totp(code()).error(), "Saisissez d'abord votre mot de passe ou votre code PIN.");
    // A pending presence step blocks the TOTP code, and the error names that step.
    state->session.lock()->pending_step.kind = app::StepKind::Presence;
    EXPECT_EQ(unlock_totp(code()).error(), "Validez d'abord la vérification du compte.");
    auth::lock_session(app, "manuel");
    EXPECT_EQ(unlock_totp(code()).error(), "Aucun coffre.");
    EXPECT_EQ(failures(), 0u);

    lock_and_enter_password();
    (void)state->throttle.update([&](vault::Throttle& t) { t.locked_until = clock.now_unix() + 30; });
    EXPECT_EQ(unlock_totp(code()).error(), "Trop de tentatives. Réessayez dans 30 s.");
    EXPECT_EQ(failures(), 0u);
}

TEST_F(TotpStep, MissingOrUnreadableSecretIsAFailedAttempt) {
    enrol();
    lock_and_enter_password();
    // The whole configuration is copied so it can be restored after being spoiled.
    const vault::VaultConfig kept = *state->session.lock()->config;
    state->session.lock()->config->totp_secret_wrapped.reset();
    EXPECT_EQ(unlock_totp(code()).error(), "TOTP non configuré.");
    state->session.lock()->config->totp_secret_wrapped = "pas du base64";
    // Unreadable Base64 gives the crypto Meta error text. Both this and the absent secret count as
    // failures, and the step keeps waiting.
    EXPECT_EQ(unlock_totp(code()).error(), crypto::CryptoError::meta().text());
    EXPECT_EQ(failures(), 2u);
    EXPECT_EQ(status()["step"], "totp");
    state->session.lock()->config = kept;
    EXPECT_TRUE(unlock_totp(code()).ok());
}

TEST_F(TotpStep, BackupCodeIsNotSpentWhenItsRemovalCannotBeSaved) {
    enrol();
    lock_and_enter_password();
    const fs::path file = state->store.dir / "vault.qmv", aside = state->store.dir / "vault.aside";
    // A folder in the file's place, which the unlock cannot replace by the
    // file it read: every save now fails.
    fs::rename(file, aside);
    fs::create_directory(file);

    auto refused = unlock_totp(backups[0]);
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().starts_with(
        "Le fichier du coffre a été remplacé par un autre programme et Quillmere n'a pas pu y remettre le coffre"))
        << refused.error();
    EXPECT_EQ(status()["step"], "totp");
    // No backup code was removed, so all 10 remain.
    EXPECT_EQ(state->session.lock()->config->totp_backups->size(), 10u);
    EXPECT_EQ(failures(), 0u) << "a right code is not a failed guess";

    fs::remove(file);
    fs::rename(aside, file);
    // With the vault file back, the same backup code opens, which shows the refused attempt did
    // not spend it.
    ASSERT_TRUE(unlock_totp(backups[0]).ok());
    EXPECT_EQ(backup_left(), 9u);
}

TEST_F(TotpStep, CancelReturnsToTheKnowledgeStep) {
    enrol();
    lock_and_enter_password();
    // Cancelling returns to the knowledge step, so afterwards a TOTP code finds no step waiting.
    auto r = call(commands::cmd_cancel_totp, json::object());
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value()["step"], "knowledge");
    EXPECT_EQ(r.value()["totpEnabled"], true) << "the opened configuration stays";
    EXPECT_EQ(unlock_totp(code()).error(), "Saisissez d'abord votre mot de passe ou votre code PIN.");
}

}  // namespace
}  // namespace qm::totp

namespace qm::totp {
namespace {

constexpr const char* kDisableRefused =
    "Code incorrect : saisissez le code actuel de votre application (les codes de secours ne sont pas acceptés ici).";

class TotpDisable : public TotpStep {
protected:
    // Uses the fixture's correct password unless a test passes another.
    app::CommandResult disable(const std::string& c, const char* password = kPassword) {
        return call(commands::cmd_totp_disable, {{"code", c}, {"password", password}});
    }
};

TEST_F(TotpDisable, OffAnswersNullWithoutLookingAtTheCode) {
    // With TOTP off, disabling answers null whatever the code, counts no failure and writes no
    // journal line.
    EXPECT_TRUE(disable("pas un code").value().is_null());
    EXPECT_EQ(failures(), 0u);
    EXPECT_FALSE(journal_has("Double authentification (TOTP) désactivée"));
}

TEST_F(TotpDisable, NeedsThePasswordThenALiveCodeNeverABackupCode) {
    enrol();
    // A wrong password counts as a failed unlock attempt, journalled with the disabling reason.
    EXPECT_EQ(disable(code(), "Pas-le-bon-1!").error(), "Mot de passe incorrect.");
    EXPECT_TRUE(journal_has("Échec de déverrouillage (mot de passe (désactivation TOTP)), tentative n° 1"));

    // A backup code is refused here even after the right password, counts as a failure and stays
    // unspent.
    EXPECT_EQ(disable(backups[0]).error(), kDisableRefused);
    EXPECT_EQ(failures(), 1u) << "the password's success cleared the count; the backup code counts";
    EXPECT_EQ(backup_left(), 10u) << "the backup code is not spent";

    // The enrolment did not spend its code: it switches TOTP off once.
    ASSERT_TRUE(disable(code()).ok());
    EXPECT_EQ(failures(), 0u);
    const json st = call(commands::cmd_totp_status, json::object()).value();
    EXPECT_EQ(st, (json{{"enabled", false}, {"backupLeft", 0}}));
    EXPECT_TRUE(journal_has("Double authentification (TOTP) désactivée"));
    const auto cfg = *state->session.lock()->config;
    EXPECT_FALSE(cfg.totp_secret_wrapped || cfg.totp_backups);
    // The step accepted when disabling stays recorded after the secret and backups are removed.
    EXPECT_EQ(cfg.totp_last_step, step_now()) << "the step survives the switch";
}

TEST_F(TotpDisable, ReplayedCodeAndMissingSecret) {
    enrol();
    lock_and_enter_password();
    ASSERT_TRUE(unlock_totp(code()).ok());
    // The code was just spent by the unlock, so it is a replay here.
    EXPECT_EQ(disable(code()).error(), kDisableRefused);
    state->session.lock()->config->totp_secret_wrapped.reset();
    // The next step's code cannot be a replay, so the refusal here is the missing secret.
    EXPECT_EQ(disable(code(1)).error(), "Secret TOTP manquant.");
    auth::lock_session(app, "manuel");
    // Once locked, disabling answers with the text that asks to unlock the vault first.
    EXPECT_EQ(disable(code(1)).error(), app::kVaultLockedFirstText);
}

}  // namespace
}  // namespace qm::totp
