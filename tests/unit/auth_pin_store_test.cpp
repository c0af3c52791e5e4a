// Opening the vault file with a PIN: which half opens, and why none does.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "auth/open_store.hpp"
#include "crypto/seal.hpp"
#include "store/user_bound.hpp"
#include "store/vault_file.hpp"
#include "support/fake_user_key_store.hpp"
#include "support/temp_dir.hpp"
#include "support/vault_fixture.hpp"
#include "vault/half.hpp"
#include "vault/keys.hpp"

namespace qm::auth {
namespace {

using Kind = PinUnlockError::Kind;

// A fixed start, so the PIN windows below can be worked out from it.
constexpr std::int64_t kStart = 1'750'000'000;

class PinStoreTest : public ::testing::Test {
protected:
    // Each test keeps its device key in its own folder, and TearDown forgets that folder so no
    // other test picks it up.
    void SetUp() override { store::set_device_key_folder(dir.path()); }
    void TearDown() override { store::forget_device_key_folder(); }

    // A vault in `half` whose PIN was set at the clock's time, valid `hours`.
    test::TestVault vault_with_pin(int half, const char* pin, std::uint32_t hours = 72,
                                   const char* password = "Pin-Owner-77!") {
        test::TestVault v = test::create_test_vault(st, half, password);
        // A null pin writes the vault with no PIN record. Otherwise the record is valid for
        // `hours` hours from the clock's current time, and update_pin_slot must run before the
        // header is written.
        if (pin) {
            auto rec = vault::make_pin_data(crypto::kTestKdf, v.master, v.master, pin, hours, clock);
            EXPECT_TRUE(rec.ok());
            v.config.pin = *rec;
            EXPECT_TRUE(vault::update_pin_slot(v.config, v.master).ok());
        }
        rewrite(half, v);
        return v;
    }
    void rewrite(int half, const test::TestVault& v) {
        ASSERT_TRUE(vault::write_half_header(st, half, v.config, v.master).ok());
    }
    Result<OpenedHalf, PinUnlockError> open(const char* pin) {
        return unlock_pin_store(runtime, st, SecretString(pin), clock);
    }
    // Success maps to a value cast from -1, so a single EXPECT_EQ on the kind covers both
    // outcomes.
    static Kind kind_of(const Result<OpenedHalf, PinUnlockError>& r) {
        return r.ok() ? static_cast<Kind>(-1) : r.error().kind;
    }

    test::ScopedUserKeyStore dp;
    test::TempDir dir;
    // st is built from dir's path, so dir must stay declared before it.
    store::Store st = test::make_test_store(dir.path());
    platform::ManualClock clock{kStart};
    app::Runtime runtime{2};
};

TEST_F(PinStoreTest, RightPinOpensItsHalfToTheKnowledgeKeyUntilTheWindowEnds) {
    // With a two-hour window, 7'199 seconds after the start still opens half 1 with the vault's
    // master key.
    const test::TestVault v = vault_with_pin(1, "482913", 2);
    clock.set_unix(kStart + 2 * 3600 - 1);
    auto r = open("482913");
    ASSERT_TRUE(r.ok()) << r.error().text;
    EXPECT_EQ(r->half, 1);
    EXPECT_TRUE(r->key == v.master);
    EXPECT_EQ(r->config.vault_id, v.config.vault_id);

    // At exactly 7'200 seconds the window has closed: its end is excluded.
    clock.set_unix(kStart + 2 * 3600);
    EXPECT_EQ(kind_of(open("482913")), Kind::Expired);
    // A wrong PIN never reaches the record, expired or not.
    EXPECT_EQ(kind_of(open("482914")), Kind::Refused);
}

TEST_F(PinStoreTest, RefusedWhereNoRecordOpens) {
    // Nothing but random bytes in the file.
    ASSERT_TRUE(store::init_store(st).ok());
    EXPECT_EQ(kind_of(open("482913")), Kind::Refused);

    // A vault without a PIN, and one whose PIN was removed.
    test::TestVault v = vault_with_pin(0, "482913");
    v.config.pin.reset();
    ASSERT_TRUE(vault::update_pin_slot(v.config, v.master).ok());
    rewrite(0, v);
    EXPECT_EQ(kind_of(open("482913")), Kind::Refused);
}

TEST_F(PinStoreTest, AnotherDeviceKeyClosesTheSlot) {
    vault_with_pin(0, "482913");
    // With the cached key cleared and its file removed, the slot no longer opens. The answer is
    // Refused, the same as a wrong PIN.
    store::clear_device_key_cache();
    std::filesystem::remove(dir / store::kDeviceKeyFile);
    EXPECT_EQ(kind_of(open("482913")), Kind::Refused);
}

TEST_F(PinStoreTest, DamagedRecordOrUnusableSecretFails) {
    test::TestVault v = vault_with_pin(0, "482913", 1);
    const vault::PinData good = *v.config.pin;

    v.config.pin->wrapped = "pas du base64 !";
    rewrite(0, v);
    // The clock is past the one-hour window, yet damage is reported rather than expiry, so the
    // record is checked before its time.
    clock.set_unix(kStart + 7200);  // reported as damaged even once expired
    auto r = open("482913");
    ASSERT_EQ(kind_of(r), Kind::Failed);
    EXPECT_EQ(r.error().text, "PIN corrompu");

    clock.set_unix(kStart);
    v.config.pin = good;
    v.config.pin->user_bound_secret = "pas du base64 !";
    rewrite(0, v);
    r = open("482913");
    ASSERT_EQ(kind_of(r), Kind::Failed);
    EXPECT_EQ(r.error().text, store::kInvalidBlobText);

    // The device key of this user is cached; the secret D is another user's.
    v.config.pin = good;
    rewrite(0, v);
    // This caches the device key first, so the failure below comes from the user-bound secret and
    // not from the device key.
    ASSERT_TRUE(store::device_key().ok());
    dp.fake().set_user("other");
    r = open("482913");
    ASSERT_EQ(kind_of(r), Kind::Failed);
    // rfind with position 0 checks that the text starts with the given prefix.
    EXPECT_EQ(r.error().text.rfind("Lecture des données liées à votre compte impossible : ", 0), 0u) << r.error().text;
}

// When both halves would open, half 1 wins, and the key returned is the second vault's master.
TEST_F(PinStoreTest, SamePinInBothHalvesOpensHalfOne) {
    vault_with_pin(0, "482913");
    const test::TestVault second = vault_with_pin(1, "482913", 72, "Pin-Second-88?");
    auto r = open("482913");
    ASSERT_TRUE(r.ok()) << r.error().text;
    EXPECT_EQ(r->half, 1);
    EXPECT_TRUE(r->key == second.master);
}

TEST_F(PinStoreTest, FileOfTheWrongLengthOrNoFileFails) {
    auto r = open("482913");
    ASSERT_EQ(kind_of(r), Kind::Failed);  // no vault file
    vault_with_pin(0, "482913");
    // A file one byte short of kVaultFileSize is reported as damaged, not refused.
    std::filesystem::resize_file(store::vault_file_path(dir.path()), store::kVaultFileSize - 1);
    r = open("482913");
    ASSERT_EQ(kind_of(r), Kind::Failed);
    EXPECT_EQ(r.error().text, store::kDamagedVaultText);
}

}  // namespace
}  // namespace qm::auth
