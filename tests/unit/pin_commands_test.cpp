// The PIN through the dispatcher: set, unlock, expiry, the failure limit,
// another account, removal and the PIN of a second vault.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <future>

#include "app/app_state.hpp"
#include "auth/status.hpp"
#include "disguise/appearance.hpp"
#include "intruder/policy.hpp"
#include "store/user_bound.hpp"
#include "support/core_fixture.hpp"
#include "support/file_text.hpp"
#include "vault/config.hpp"
#include "vault/throttle.hpp"

namespace qm::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The fixture's vault opens with this password, as each password unlock here shows.
constexpr const char* kPassword = "Orange-Vélo-42!";
constexpr const char* kPin = "482913";
// Wrong only for the first vault: other tests set it as the valid PIN of a replaced PIN or of a
// second vault.
constexpr const char* kWrongPin = "582039";
// One text for a wrong, an expired or a removed PIN, so the answer does not tell which of these
// applied.
constexpr const char* kRefused = "Code PIN refusé. Saisissez votre mot de passe.";
constexpr const char* kDisabled = "Trop d'erreurs : le code PIN est désactivé. Saisissez le mot de passe maître.";
// 72 hours in seconds, 259200. Setting the PIN or a password unlock sets pinExpiresAt to now plus
// this.
constexpr std::int64_t kWindow = 72 * 3600;

class PinTest : public test::CoreFixture {
protected:
    // A first vault with a PIN, locked.
    void locked_vault_with_pin() {
        // An ASSERT failure here returns only from this helper, so the calling test goes on,
        // though gtest still marks it failed.
        create_vault();
        auto set = call("pin_set", {{"pin", kPin}});
        ASSERT_TRUE(set.ok()) << set.error();
        ASSERT_TRUE(call("lock").ok());
    }
    // Reloads the throttle file on each call, so the tests see what was written to disk.
    vault::Throttle throttle() { return vault::load_throttle(core->state().data_dir); }
    json status() { return call("status").value(); }
    bool journal_has(const std::string& kind, const std::string& detail) {
        for (auto& e : journal())
            if (e.kind == kind && e.detail == detail) return true;
        return false;
    }
};

// Traced: with the clock at T, the set gives T + 259200, and a PIN unlock 600 s later returns that
// same expiry. With the clock exactly at the expiry, the PIN stays enabled but is no longer
// available, so the window ends at expires_at itself. A password unlock then sets now + 259200.
TEST_F(PinTest, SetLockAndUnlockByPin) {
    create_vault();
    auto set = call("pin_set", {{"pin", kPin}});
    ASSERT_TRUE(set.ok()) << set.error();
    EXPECT_TRUE(set.value()["pinEnabled"].get<bool>());
    EXPECT_TRUE(set.value()["pinAvailable"].get<bool>());
    EXPECT_EQ(set.value()["pinExpiresAt"].get<std::int64_t>(), clock.now_unix() + kWindow);
    EXPECT_TRUE(journal_has("settings", "Code PIN défini"));
    const std::int64_t expires = clock.now_unix() + kWindow;

    ASSERT_TRUE(call("lock").ok());
    clock.advance(600);
    auto r = call("unlock_pin", {{"pin", kPin}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r.value()["unlocked"].get<bool>());
    EXPECT_TRUE(journal_has("unlock", "Coffre déverrouillé (PIN, 1 étape(s))"));
    // A PIN unlock does not renew the window; a password unlock does.
    EXPECT_EQ(r.value()["pinExpiresAt"].get<std::int64_t>(), expires);
    // Open past the window: the PIN is there but no longer usable.
    clock.set_unix(expires);
    EXPECT_TRUE(status()["pinEnabled"].get<bool>());
    EXPECT_FALSE(status()["pinAvailable"].get<bool>());
    ASSERT_TRUE(call("lock").ok());
    ASSERT_TRUE(call("unlock", {{"password", kPassword}}).ok());
    EXPECT_EQ(status()["pinExpiresAt"].get<std::int64_t>(), clock.now_unix() + kWindow);
}

// The lock check answers before any PIN rule, even before a vault exists. '123456' has six digits
// but gets the too-simple text, so the simplicity rule applies to well-formed PINs. Five digits or
// a letter get the length text.
TEST_F(PinTest, SetRefusals) {
    EXPECT_EQ(error_of("pin_set", {{"pin", kPin}}), "Coffre verrouillé : déverrouillez Quillmere d'abord.");
    create_vault();
    const std::pair<const char*, const char*> rows[] = {
        {"123456", "Code PIN trop simple (évitez les suites et répétitions)."},
        {"12345", "Le code PIN doit contenir exactement 6 chiffres."},
        {"48291a", "Le code PIN doit contenir exactement 6 chiffres."},
    };
    for (auto [pin, text] : rows) EXPECT_EQ(error_of("pin_set", {{"pin", pin}}), text) << pin;
    EXPECT_FALSE(status()["pinEnabled"].get<bool>());
    EXPECT_FALSE(status()["pinAvailable"].get<bool>());  // unlocked without a PIN
}

TEST_F(PinTest, ANewPinReplacesTheOld) {
    locked_vault_with_pin();
    ASSERT_TRUE(call("unlock", {{"password", kPassword}}).ok());
    ASSERT_TRUE(call("pin_set", {{"pin", kWrongPin}}).ok());
    ASSERT_TRUE(call("lock").ok());
    EXPECT_EQ(error_of("unlock_pin", {{"pin", kPin}}), kRefused);
    EXPECT_TRUE(call("unlock_pin", {{"pin", kWrongPin}}).ok());
}

// Advancing exactly one window expires the PIN. The refusal counts in both pin_failures and
// failures. A password unlock then renews the expiry and makes the PIN available again.
TEST_F(PinTest, ExpiredPinIsRefusedAndCounted) {
    locked_vault_with_pin();
    clock.advance(kWindow);
    EXPECT_EQ(error_of("unlock_pin", {{"pin", kPin}}), kRefused);
    EXPECT_EQ(throttle().pin_failures, 1u);
    EXPECT_EQ(throttle().failures, 1u);
    ASSERT_TRUE(call("unlock", {{"password", kPassword}}).ok());
    auto st = status();
    EXPECT_EQ(st["pinExpiresAt"].get<std::int64_t>(), clock.now_unix() + kWindow);
    EXPECT_TRUE(st["pinAvailable"].get<bool>());
}

// pinAvailable stays true after failures 1 to 4 and turns false at the fifth. The fifth also
// starts a 30 s lock-out, which is checked before the disabled state. So the right PIN first gets
// the lock-out text, and only after 30 s the disabled text. Neither refusal is counted. A password
// unlock resets pin_failures to 0, and the same PIN works again without being set anew.
TEST_F(PinTest, FifthWrongPinDisablesItUntilThePassword) {
    locked_vault_with_pin();
    for (int i = 1; i <= 5; ++i) {
        EXPECT_EQ(error_of("unlock_pin", {{"pin", kWrongPin}}), kRefused) << i;
        EXPECT_EQ(status()["pinAvailable"].get<bool>(), i < 5) << i;
    }
    EXPECT_EQ(throttle().pin_failures, 5u);
    // The fifth failure also started a lock-out, which answers first.
    EXPECT_EQ(error_of("unlock_pin", {{"pin", kPin}}), "Trop de tentatives. Réessayez dans 30 s.");
    clock.advance(30);
    EXPECT_EQ(error_of("unlock_pin", {{"pin", kPin}}), kDisabled);
    EXPECT_EQ(throttle().failures, 5u);

    ASSERT_TRUE(call("unlock", {{"password", kPassword}}).ok());
    EXPECT_EQ(throttle().pin_failures, 0u);
    ASSERT_TRUE(call("lock").ok());
    EXPECT_TRUE(status()["pinAvailable"].get<bool>());
    auto r = call("unlock_pin", {{"pin", kPin}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r.value()["unlocked"].get<bool>());
}

// The check of the failure limit and the count of a refusal happen inside
// one attempt: parallel guesses cannot all slip under the limit.
TEST_F(PinTest, ParallelWrongPinsCountOneByOne) {
    locked_vault_with_pin();
    for (int i = 0; i < 3; ++i) error_of("unlock_pin", {{"pin", kWrongPin}});
    std::vector<std::promise<app::CommandResult>> promises(4);
    // Three serial failures leave room for two before the limit of five. Each callback fulfils its
    // own promise, and the vector is not resized afterwards, so the captured references stay
    // valid. Exactly two may get the refusal text, and both counters must end at 5, not 7.
    for (auto& p : promises)
        core->invoke("unlock_pin", {{"pin", kWrongPin}}, [&p](app::CommandResult r) { p.set_value(std::move(r)); });
    int refused = 0;
    for (auto& p : promises) {
        auto r = p.get_future().get();
        ASSERT_FALSE(r.ok());
        if (r.error() == kRefused) ++refused;
    }
    EXPECT_EQ(refused, 2);
    EXPECT_EQ(throttle().pin_failures, 5u);
    EXPECT_EQ(throttle().failures, 5u);
}

// Empty, five or seven characters, a space, a letter, or six non-ASCII characters all get a format
// text that differs from pin_set's length text. The throttle file stays equal to a default
// Throttle, so none of them counts.
TEST_F(PinTest, MalformedPinIsNotCounted) {
    locked_vault_with_pin();
    for (const char* pin : {"", "48291", "4829134", "482 13", "48291a", "\u0664\u0668\u0662\u0669\u0661\u0663"})
        EXPECT_EQ(error_of("unlock_pin", {{"pin", pin}}), "Le code PIN doit contenir 6 chiffres.") << pin;
    EXPECT_EQ(throttle(), vault::Throttle{});
}

TEST_F(PinTest, AnotherAccountGetsTheUnusableTextUncounted) {
    locked_vault_with_pin();
    // The other account can no longer read the account-bound data. Clearing the cache makes the
    // device key be read again under that account.
    protection.fake().set_user("other");
    store::clear_device_key_cache();
    const std::string text = error_of("unlock_pin", {{"pin", kPin}});
    // rfind at position 0 tests that the text begins with the prefix. The store's own error sits
    // between this prefix and the fixed ending, and the refusal is not counted.
    EXPECT_EQ(text.rfind("Code PIN indisponible sur cette session (Lecture des données liées à votre compte impossible : ", 0), 0u) << text;
    EXPECT_TRUE(text.ends_with(") : utilisez le mot de passe.")) << text;
    EXPECT_EQ(throttle(), vault::Throttle{});
    protection.fake().set_user("owner");
    EXPECT_TRUE(call("unlock_pin", {{"pin", kPin}}).ok());
}

// pin_disable with nothing to remove still succeeds and writes the journal entry. Once the PIN is
// removed, trying it while locked gets the common refusal and counts as a PIN failure, like a
// wrong PIN.
TEST_F(PinTest, DisableRemovesThePin) {
    create_vault();
    EXPECT_TRUE(call("pin_disable").value().is_null());  // nothing to remove is fine
    EXPECT_TRUE(journal_has("settings", "Code PIN supprimé"));
    ASSERT_TRUE(call("pin_set", {{"pin", kPin}}).ok());
    EXPECT_TRUE(call("pin_disable").value().is_null());
    EXPECT_FALSE(status()["pinEnabled"].get<bool>());
    ASSERT_TRUE(call("lock").ok());
    EXPECT_EQ(error_of("pin_disable"), "Coffre verrouillé : déverrouillez Quillmere d'abord.");
    EXPECT_EQ(error_of("unlock_pin", {{"pin", kPin}}), kRefused);
    EXPECT_EQ(throttle().pin_failures, 1u);
}

TEST_F(PinTest, OlderVaultRecordAsksForThePassword) {
    // The running core is dropped so the record can be written before start reads the data
    // directory again.
    core.reset();
    std::filesystem::create_directories(dir / "data");
    { std::ofstream(dir / "data" / "vault.json") << vault::serialize_vault_config_pretty(vault::VaultConfig{}); }
    start(crypto::kTestKdf);
    // A record made from a default VaultConfig has no usable PIN. The PIN unlock answers with the
    // one-time password request and counts nothing.
    EXPECT_FALSE(status()["pinAvailable"].get<bool>());
    EXPECT_EQ(error_of("unlock_pin", {{"pin", kPin}}),
              "Mise à jour 0.4.0 : saisissez une fois votre mot de passe maître (le code PIN sera à redéfinir).");
    EXPECT_EQ(throttle(), vault::Throttle{});
}

// With presence enabled, the PIN only reaches the hello step: unlocked is false and pinEnabled is
// false. pinAvailable is true, as read from the throttle file.
TEST_F(PinTest, PinLeadsToThePresenceStep) {
    create_vault();
    ASSERT_TRUE(call("pin_set", {{"pin", kPin}}).ok());
    {
        auto s = core->state().session.lock();
        s->config->presence_enabled = true;
        ASSERT_TRUE(auth::save_current_config(core->state(), *s).ok());
    }
    ASSERT_TRUE(call("lock").ok());
    auto r = call("unlock_pin", {{"pin", kPin}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_FALSE(r.value()["unlocked"].get<bool>());
    EXPECT_EQ(r.value()["step"], "hello");
    EXPECT_FALSE(r.value()["pinEnabled"].get<bool>());
    EXPECT_TRUE(r.value()["pinAvailable"].get<bool>());  // from the throttle file while locked
}

// A renewal at unlock that cannot read the device key leaves the PIN that
// still works, not a record without its envelope.
TEST_F(PinTest, RenewalWithoutTheDeviceKeyKeepsTheOldPin) {
    // The device key file is set aside and replaced by unreadable bytes, and the cache is cleared,
    // so the renewal at the password unlock cannot read the key. The unlock still succeeds, and
    // the old expiry stays. Once the key is back, the old PIN opens.
    locked_vault_with_pin();
    const std::int64_t expires = clock.now_unix() + kWindow;
    const auto device_file = dir / "data" / store::kDeviceKeyFile;
    std::filesystem::rename(device_file, dir / "device.saved");
    { std::ofstream(device_file) << "illisible"; }
    store::clear_device_key_cache();
    clock.advance(3600);
    ASSERT_TRUE(call("unlock", {{"password", kPassword}}).ok());
    EXPECT_EQ(status()["pinExpiresAt"].get<std::int64_t>(), expires);
    ASSERT_TRUE(call("lock").ok());
    std::filesystem::rename(dir / "device.saved", device_file);
    store::clear_device_key_cache();
    EXPECT_TRUE(call("unlock_pin", {{"pin", kPin}}).ok());
}

// The second vault's setup refuses the first vault's PIN. Afterwards each PIN opens its own vault:
// store_half is 1 - first_half for the second PIN and first_half again for the first.
TEST_F(PinTest, SecondVaultSetUpWithAPinOpensByIt) {
    create_vault();
    ASSERT_TRUE(call("pin_set", {{"pin", kPin}}).ok());
    const int first_half = *core->state().session.lock()->store_half;
    auto key = call("setup_begin", {{"password", "Citron-Bateau-77?"}, {"second", true}});
    ASSERT_TRUE(key.ok()) << key.error();
    EXPECT_EQ(error_of("setup_confirm", {{"recovery", key.value()}, {"pin", kPin}}),
              "Choisissez un code PIN différent de celui de ce coffre.");
    ASSERT_TRUE(call("setup_confirm", {{"recovery", key.value()}, {"pin", kWrongPin}}).ok());
    ASSERT_TRUE(call("lock").ok());

    auto r = call("unlock_pin", {{"pin", kWrongPin}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r.value()["pinEnabled"].get<bool>());
    EXPECT_EQ(*core->state().session.lock()->store_half, 1 - first_half);
    ASSERT_TRUE(call("lock").ok());
    ASSERT_TRUE(call("unlock_pin", {{"pin", kPin}}).ok());
    EXPECT_EQ(*core->state().session.lock()->store_half, first_half);
}

// The files beside the vault that every unlock brings in line with the open
// vault: one that already says the right thing is left alone (same inode),
// one that differs is replaced by what the vault says now.
TEST_F(PinTest, UnlockReplacesOnlyTheFilesBesideTheVaultThatDiffer) {
    locked_vault_with_pin();
    ASSERT_TRUE(call("unlock_pin", {{"pin", kPin}}).ok());
    // The open vault's half. Half 0 checks slot 0 of photo_policy.json below; any other half
    // checks slot 1.
    const int half = *core->state().session.lock()->store_half;
    const fs::path data = core->state().data_dir;
    const std::array<fs::path, 3> files = {data / "journal_pubs.bin", data / "photo_policy.json",
                                           data / "appearance.json"};
    struct Seen {
        std::uint64_t inode;
        std::string bytes;
    };
    const auto seen = [&] {
        std::vector<Seen> v;
        for (const auto& f : files) v.push_back({test::inode_of(f), test::file_text(f)});
        return v;
    };
    // Compares every file except index except, so passing files.size() compares all three. A zero
    // inode in the earlier snapshot fails the check, and an unchanged inode shows that the file
    // was not replaced.
    const auto expect_kept = [&](const std::vector<Seen>& before, std::size_t except) {
        const auto now = seen();
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (i == except) continue;
            SCOPED_TRACE(files[i].filename().string());
            EXPECT_NE(before[i].inode, 0u);
            EXPECT_EQ(now[i].inode, before[i].inode);
            EXPECT_EQ(now[i].bytes, before[i].bytes);
        }
    };
    const std::vector<Seen> first = seen();

    // Nothing changed: neither road replaces a file, and the unlock still
    // reaches the journal.
    const std::pair<const char*, json> roads[] = {{"unlock_pin", {{"pin", kPin}}},
                                                  {"unlock", {{"password", kPassword}}}};
    for (const auto& [road, args] : roads) {
        SCOPED_TRACE(road);
        ASSERT_TRUE(call("lock").ok());
        ASSERT_TRUE(call(road, args).ok());
        expect_kept(first, files.size());
        ASSERT_FALSE(journal().empty());
        EXPECT_EQ(journal().back().kind, "unlock");
    }

    // New settings reach the files at once, and the next unlock keeps them.
    ASSERT_TRUE(call("set_features", {{"settings",
                                       {{"intruderPhotoEnabled", true},
                                        {"intruderPhotoLegalOk", true},
                                        {"intruderPhotoAfter", 4},
                                        {"disguise", {{"enabled", true}, {"preset", "notes"}}}}}})
                    .ok());
    const std::vector<Seen> changed = seen();
    EXPECT_EQ(intruder::load_photo_policy(data).slots[half == 0 ? 0 : 1],
              (intruder::PhotoPolicy{true, 4, true}));
    EXPECT_EQ(disguise::load_appearance(data), (vault::Disguise{true, "notes", false, false}));
    ASSERT_TRUE(call("lock").ok());
    ASSERT_TRUE(call("unlock_pin", {{"pin", kPin}}).ok());
    expect_kept(changed, files.size());

    // A file that no longer says what the vault says is replaced at the
    // next unlock; the others stay as they are.
    std::string unpublished = changed[0].bytes;
    // journal_pubs.bin holds 66 bytes here. The open vault's 33-byte part starts at 0 or 33,
    // depending on its half, and zeroing its first byte makes the file differ from what the vault
    // says.
    ASSERT_EQ(unpublished.size(), 66u);
    unpublished[half == 0 ? 0 : 33] = 0;
    const std::pair<std::size_t, std::string> stale[] = {
        {0, unpublished},     // the open vault's journal key withdrawn
        {1, first[1].bytes},  // the photo policy from before the change
        {2, first[2].bytes},  // the appearance from before the change
    };
    for (const auto& [i, bytes] : stale) {
        SCOPED_TRACE(files[i].filename().string());
        ASSERT_TRUE(call("lock").ok());
        // The file is written in place while locked, so its inode is the same in the before
        // snapshot. The unlock must then give it a new inode and the bytes of the changed
        // snapshot.
        std::ofstream(files[i], std::ios::binary | std::ios::trunc) << bytes;
        const std::vector<Seen> before = seen();
        ASSERT_TRUE(call("unlock_pin", {{"pin", kPin}}).ok());
        const std::vector<Seen> after = seen();
        EXPECT_NE(after[i].inode, before[i].inode);
        EXPECT_EQ(after[i].bytes, changed[i].bytes);
        expect_kept(before, i);
    }
}

}  // namespace
}  // namespace qm::commands
