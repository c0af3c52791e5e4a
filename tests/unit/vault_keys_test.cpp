/*
 * Unit tests for the vault's key handling: which key the knowledge path yields (master key or
 * presence-layer secret), how password and recovery envelopes are replaced, how failed changes
 * leave a VaultConfig untouched, how recovery-key text is formatted and parsed, and how PIN
 * records and the slot's PIN envelope are made, renewed and removed. Small helpers reopen
 * envelopes by hand from the config fields with the crypto layer, so tests check what is stored
 * and not only what the vault functions return. PIN tests run in a fixture that points the
 * device-key folder at a temporary directory, uses a fake user key store and a manual clock, so
 * expiry times are exact.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "crypto/encoding.hpp"
#include "crypto/kdf.hpp"
#include "crypto/seal.hpp"
#include "store/user_bound.hpp"
#include "support/fake_user_key_store.hpp"
#include "support/temp_dir.hpp"
#include "support/vault_fixture.hpp"
#include "vault/keys.hpp"
#include "vault/secret_rules.hpp"

namespace qm::vault {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A decoding failure is recorded as a test failure and an empty vector comes back, so the test
// goes on and fails at its next check instead of stopping here.
Bytes b64d(std::string_view s) {
    auto b = crypto::base64_decode(s);
    EXPECT_TRUE(b.has_value()) << s;
    return b.value_or(Bytes{});
}

// Views the characters of a password or PIN as bytes without copying, the form derive_key takes as
// its secret.
std::span<const std::uint8_t> text_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The salt arrives base64 as stored in the config; on failure the test records an error and a
// default Key32 is returned, so later comparisons fail rather than crash.
Key32 derive(std::span<const std::uint8_t> secret, std::string_view salt_b64, const crypto::KdfParams& kdf) {
    auto k = crypto::derive_key(secret, b64d(salt_b64), kdf);
    EXPECT_TRUE(k.ok());
    return k.ok() ? *k : Key32{};
}

// pwdWrapped and pwdEnv as opened by `password`.
struct PasswordOpens {
    // A field stays empty when its envelope does not open, so tests can tell "did not open" from
    // "opened to a different key".
    std::optional<Key32> knowledge, slot;
};
// Repeats the password path by hand: derive from the password with pwd_salt and the config's KDF,
// then try pwd_wrapped under the master-password label and, only if a slot exists, the slot's
// pwd_env under the slot-password label.
PasswordOpens open_by_password(const VaultConfig& c, std::string_view password) {
    const Key32 k = derive(text_bytes(password), c.pwd_salt, c.kdf);
    PasswordOpens o;
    if (auto x = crypto::open_wrapped_key(k, b64d(c.pwd_wrapped), kLabelMasterPassword); x.ok()) o.knowledge = *x;
    if (c.slot)
        if (auto s = crypto::open_wrapped_key(k, b64d(c.slot->pwd_env), kLabelSlotPassword); s.ok()) o.slot = *s;
    return o;
}

// Turns the presence layer on: a fresh random secret is sealed under the master key with the
// presence-layer label and stored base64; the other two fields stay empty. The secret is returned
// so tests can compare knowledge keys with it.
Key32 add_presence_layer(VaultConfig& c, const Key32& master) {
    const Key32 s = crypto::random_key();
    c.presence_layer = PresenceLayer{crypto::base64_encode(crypto::seal(master, s.span(), kLabelPresenceLayerS)), "", ""};
    return s;
}

TEST(VaultKeys, KnowledgeKeyIsTheMasterKeyOrTheLayerSecret) {
    auto v = test::make_test_vault("Pass-Word-123");
    EXPECT_TRUE(*knowledge_key(v.config, v.master) == v.master);
    EXPECT_TRUE(*open_by_password(v.config, "Pass-Word-123").knowledge == v.master);

    // With the layer on, knowledge_key yields the layer secret; the password envelope only follows
    // once set_master_password rewraps it, after which both the manual open and
    // unwrap_with_password give s.
    const Key32 s = add_presence_layer(v.config, v.master);
    EXPECT_TRUE(*knowledge_key(v.config, v.master) == s);
    ASSERT_TRUE(set_master_password(v.config, v.master, "Pass-Word-123").ok());
    EXPECT_TRUE(*open_by_password(v.config, "Pass-Word-123").knowledge == s);
    EXPECT_TRUE(*unwrap_with_password(v.config, "Pass-Word-123") == s);
    // The recovery envelope is untouched by the layer and still opens to the master key itself.
    auto r = vault::parse_recovery_key(v.recovery_text);
    const Key32 krec = derive(r->span(), v.config.rec_salt, v.config.kdf);
    EXPECT_TRUE(*crypto::open_wrapped_key(krec, b64d(v.config.rec_wrapped), kLabelMasterRecovery) == v.master);

    // "%%" is not valid base64 and is reported as Meta; a correctly sealed 31-byte value, one byte
    // short of a key, is reported as Auth.
    v.config.presence_layer->s_by_master = "%%";
    EXPECT_EQ(knowledge_key(v.config, v.master).error().kind(), CryptoError::Kind::Meta);
    v.config.presence_layer->s_by_master = crypto::base64_encode(crypto::seal(v.master, Bytes(31, 1), kLabelPresenceLayerS));
    EXPECT_EQ(knowledge_key(v.config, v.master).error().kind(), CryptoError::Kind::Auth);
}

TEST(VaultKeys, NewPasswordReplacesBothPasswordEnvelopes) {
    auto v = test::make_test_vault("Old-Password-1");
    const std::string old_salt = v.config.pwd_salt;
    ASSERT_TRUE(set_master_password(v.config, v.master, "New-Password-2").ok());
    // A new password brings a fresh salt, so keys derived from the old one no longer match.
    EXPECT_NE(v.config.pwd_salt, old_salt);
    const auto fresh = open_by_password(v.config, "New-Password-2");
    EXPECT_TRUE(*fresh.knowledge == v.master);
    // The slot key is rewrapped under the new password too, and the old password opens neither
    // envelope.
    EXPECT_TRUE(*fresh.slot == v.slot);
    const auto stale = open_by_password(v.config, "Old-Password-1");
    EXPECT_FALSE(stale.knowledge.has_value());
    EXPECT_FALSE(stale.slot.has_value());
    EXPECT_EQ(unwrap_with_password(v.config, "Old-Password-1").error().kind(), CryptoError::Kind::Auth);

    // An older single-file record has no slot: only salt and pwdWrapped change.
    VaultConfig older = v.config;
    older.slot.reset();
    // expected takes from the result only the two fields set_master_password may change, so the
    // equality check shows nothing else was touched.
    VaultConfig expected = older;
    ASSERT_TRUE(set_master_password(older, v.master, "Third-Password-3").ok());
    expected.pwd_salt = older.pwd_salt;
    expected.pwd_wrapped = older.pwd_wrapped;
    EXPECT_EQ(older, expected);
    EXPECT_NE(older.pwd_salt, v.config.pwd_salt);
}

TEST(VaultKeys, FailedChangesLeaveTheConfigurationUnchanged) {
    auto v = test::make_test_vault("Stay-Same-44");
    VaultConfig broken = v.config;
    // With key_by_master replaced, the slot key cannot be opened under the master; both setters
    // must fail with Auth and leave every field as it was.
    broken.slot->key_by_master = crypto::random_envelope();  // slot key does not open
    const VaultConfig before = broken;
    EXPECT_EQ(set_master_password(broken, v.master, "Other-Pass-55").error().kind(), CryptoError::Kind::Auth);
    EXPECT_EQ(broken, before);
    EXPECT_EQ(set_recovery_key(broken, v.master).error().kind(), CryptoError::Kind::Auth);
    EXPECT_EQ(broken, before);
    // With time cost 0 the KDF refuses, and its message reaches the caller unchanged from both
    // set_master_password and unwrap_with_password.
    broken.kdf.t = 0;  // the derivation refuses
    const VaultConfig before_kdf = broken;
    auto r = set_master_password(broken, v.master, "Other-Pass-55");
    EXPECT_EQ(r.error().text(), "time cost is too small");
    EXPECT_EQ(broken, before_kdf);
    EXPECT_EQ(unwrap_with_password(broken, "Stay-Same-44").error().text(), "time cost is too small");
}

TEST(VaultKeys, NewRecoveryKeyOpensFromItsBytesOnly) {
    auto v = test::make_test_vault("Recover-Me-66");
    const std::string old_text = v.recovery_text;
    const std::string old_salt = v.config.rec_salt;
    // The new text is returned to the caller; the config keeps only the rotated salt and
    // envelopes.
    auto text = set_recovery_key(v.config, v.master);
    ASSERT_TRUE(text.ok());
    EXPECT_NE(std::string(text->view()), old_text);
    EXPECT_NE(v.config.rec_salt, old_salt);
    auto bytes = vault::parse_recovery_key(text->view());
    ASSERT_TRUE(bytes.has_value());
    // The key is derived from the parsed bytes, not from the characters of the text; the check
    // below shows the text itself does not open the envelope.
    const Key32 krec = derive(bytes->span(), v.config.rec_salt, v.config.kdf);
    EXPECT_TRUE(*crypto::open_wrapped_key(krec, b64d(v.config.rec_wrapped), kLabelMasterRecovery) == v.master);
    EXPECT_TRUE(*crypto::open_wrapped_key(krec, b64d(v.config.slot->rec_env), kLabelSlotRecovery) == v.slot);
    // Not under the text, and not as a password envelope.
    const Key32 from_text = derive(text->bytes(), v.config.rec_salt, v.config.kdf);
    EXPECT_FALSE(crypto::open_wrapped_key(from_text, b64d(v.config.rec_wrapped), kLabelMasterRecovery).ok());
    // Labels keep envelope kinds apart: the slot's recovery envelope does not open under the
    // slot-password label.
    EXPECT_FALSE(crypto::open_wrapped_key(krec, b64d(v.config.slot->rec_env), kLabelSlotPassword).ok());
    // The old key opens nothing any more.
    auto old_bytes = vault::parse_recovery_key(old_text);
    // The old recovery bytes, derived with the current salt, fail on the new envelope.
    const Key32 old_k = derive(old_bytes->span(), v.config.rec_salt, v.config.kdf);
    EXPECT_FALSE(crypto::open_wrapped_key(old_k, b64d(v.config.rec_wrapped), kLabelMasterRecovery).ok());
}

TEST(VaultKeys, RecoveryKeyText) {
    // Twenty bytes are 160 bits, written as 32 characters of 5 bits each in eight groups of four;
    // the two extreme inputs map to '0' and 'Z' in every position.
    SecretArray<20> zeros, ones;
    for (std::size_t i = 0; i < 20; ++i) ones[i] = 0xFF;
    EXPECT_EQ(recovery_key_text(zeros.span()).view(), "0000-0000-0000-0000-0000-0000-0000-0000");
    EXPECT_EQ(recovery_key_text(ones.span()).view(), "ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZ");
    for (int round = 0; round < 20; ++round) {
        SecretArray<20> r;
        const Key32 k = crypto::random_key();
        // The test bytes are the first 20 bytes of a random key.
        for (std::size_t i = 0; i < 20; ++i) r[i] = k[i];
        const SecretString t = recovery_key_text(r.span());
        ASSERT_EQ(t.size(), 39u);
        // Characters at index 4, 9, …, 34 are dashes and no others: 32 characters plus 7 dashes
        // give 39.
        for (std::size_t i = 0; i < 39; ++i) EXPECT_EQ(t.view()[i] == '-', i % 5 == 4) << t.view();
        auto back = vault::parse_recovery_key(t.view());
        ASSERT_TRUE(back.has_value());
        EXPECT_TRUE(*back == r);
    }
}

// --- PIN records ------------------------------------------------------------

struct PinFixture : ::testing::Test {
    // Its fake() can be switched to failing, which stands for the user-bound protection being
    // unavailable.
    test::ScopedUserKeyStore dp;
    test::TempDir dir;
    test::TestVault v = test::make_test_vault("Pin-Owner-77");
    // Fixed Unix start time, so expiries can be computed exactly.
    platform::ManualClock clock{1'700'000'000};

    // Each test gets its own device-key folder, forgotten afterwards so no key carries over
    // between tests.
    void SetUp() override { store::set_device_key_folder(dir.path()); }
    void TearDown() override { store::forget_device_key_folder(); }

    // X as the PIN record gives it back: KEK from k1 and the unprotected D.
    std::optional<Key32> open_pin_wrapped(const PinData& pin, const Key32& k1) {
        // D is unprotected through the store first; the KEK mixes it with k1, and the label
        // carries expires_at, so a changed expiry makes the open fail.
        auto d = store::open_user_bound(pin.user_bound_secret);
        if (!d) return std::nullopt;
        const Key32 kek = pin_kek(k1, *d);
        auto x = crypto::open_wrapped_key(kek, b64d(pin.wrapped), pin_wrap_label(pin.expires_at));
        if (!x) return std::nullopt;
        return *x;
    }
    // Reads k1 back from its copy sealed under the master key; the result is dereferenced without
    // a check.
    Key32 k1_of(const PinData& pin) { return *open_pin_k1(pin.k1_by_master, v.master); }
    std::optional<Key32> open_pin_slot(const VaultConfig& c, const Key32& k1) {
        auto device = store::device_key();
        // The slot's PIN key mixes k1 with the device key rather than the user-bound secret.
        const Key32 p = pin_slot_key(k1, *device);
        auto s = crypto::open_wrapped_key(p, b64d(*c.slot->pin_env), kLabelSlotPin);
        if (!s) return std::nullopt;
        return *s;
    }
};

TEST_F(PinFixture, MadeRecordOpensToTheKnowledgeKeyUntilItsExpiry) {
    auto pin = make_pin_data(crypto::kTestKdf, v.master, v.master, "482913", 72, clock);
    ASSERT_TRUE(pin.ok()) << pin.error().text();
    // 72 hours from the clock: 1'700'000'000 + 72 × 3600 = 1'700'259'200.
    EXPECT_EQ(pin->expires_at, 1'700'000'000 + 72 * 3600);
    EXPECT_EQ(pin->failures, 0u);
    // k1 is the KDF of the PIN digits with the record's salt.
    const Key32 k1 = derive(text_bytes("482913"), pin->salt, crypto::kTestKdf);
    EXPECT_TRUE(k1_of(*pin) == k1);
    EXPECT_TRUE(*open_pin_wrapped(*pin, k1) == v.master);
    // A moved expiry no longer matches the envelope's label.
    PinData moved = *pin;
    moved.expires_at += 3600;
    EXPECT_FALSE(open_pin_wrapped(moved, k1).has_value());

    // Window bounds: 0 hours is already expired; the largest window still fits.
    EXPECT_EQ(make_pin_data(crypto::kTestKdf, v.master, v.master, "482913", 0, clock)->expires_at, clock.now_unix());
    // 4'294'967'295 hours times 3600 is computed in 64 bits, so the expected expiry does not wrap.
    EXPECT_EQ(make_pin_data(crypto::kTestKdf, v.master, v.master, "482913", 4'294'967'295u, clock)->expires_at,
              clock.now_unix() + std::int64_t{4'294'967'295} * 3600);
}

TEST_F(PinFixture, PinRulesRefuseBeforeAnyDerivation) {
    const struct {
        const char* pin;
        std::string_view text;
    } cases[] = {{"123456", vault::kPinTrivialText}, {"12345", vault::kPinFormText}, {"abcdef", vault::kPinFormText}};
    for (const auto& c : cases) {
        // The KDF parameters are all zero, which a derivation would refuse; getting the rule text
        // and not a KDF error shows the rules are checked first.
        auto r = make_pin_data(crypto::KdfParams{0, 0, 0}, v.master, v.master, c.pin, 72, clock);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind(), CryptoError::Kind::Other);
        EXPECT_EQ(r.error().text(), c.text) << c.pin;
    }
}

TEST_F(PinFixture, SlotEnvelopeIsSetRenewedAndRemoved) {
    auto pin = make_pin_data(crypto::kTestKdf, v.master, v.master, "582039", 24, clock);
    ASSERT_TRUE(pin.ok());
    v.config.pin = *pin;
    ASSERT_TRUE(update_pin_slot(v.config, v.master).ok());
    // The slot's PIN envelope reuses the PIN record's salt.
    EXPECT_EQ(v.config.slot->pin_salt, pin->salt);
    const Key32 k1 = k1_of(*pin);
    EXPECT_TRUE(*open_pin_slot(v.config, k1) == v.slot);

    // Renewed: same salt and k1, new secret, envelopes and window.
    v.config.settings.pin_window_hours = 48;
    const VaultConfig before = v.config;
    // Moving the clock ensures the renewed expiry differs from the old one.
    clock.advance(5000);
    // Renewal keeps salt and k1, so the same PIN still works, but replaces the user-bound secret,
    // both envelopes and the expiry, now taken from settings (48 hours, not the original 24).
    ASSERT_TRUE(refresh_pin(v.config, v.master, clock).ok());
    const PinData& now = *v.config.pin;
    EXPECT_EQ(now.salt, before.pin->salt);
    EXPECT_EQ(now.k1_by_master, before.pin->k1_by_master);
    EXPECT_EQ(v.config.slot->pin_salt, before.slot->pin_salt);
    EXPECT_NE(now.user_bound_secret, before.pin->user_bound_secret);
    EXPECT_NE(now.wrapped, before.pin->wrapped);
    EXPECT_NE(v.config.slot->pin_env, before.slot->pin_env);
    EXPECT_EQ(now.expires_at, clock.now_unix() + 48 * 3600);
    EXPECT_TRUE(*open_pin_wrapped(now, k1) == v.master);
    EXPECT_TRUE(*open_pin_slot(v.config, k1) == v.slot);

    // Presence layer on: the renewed PIN record yields the layer secret.
    const Key32 s = add_presence_layer(v.config, v.master);
    // Renewal rewraps whatever knowledge_key currently yields.
    ASSERT_TRUE(refresh_pin(v.config, v.master, clock).ok());
    EXPECT_TRUE(*open_pin_wrapped(*v.config.pin, k1) == s);

    // Removed: the slot loses pinSalt and pinEnv, by update_pin_slot or refresh_pin.
    for (int via_refresh = 0; via_refresh < 2; ++via_refresh) {
        VaultConfig c = v.config;
        c.pin.reset();
        ASSERT_TRUE((via_refresh ? refresh_pin(c, v.master, clock) : update_pin_slot(c, v.master)).ok());
        EXPECT_FALSE(c.slot->pin_salt.has_value());
        EXPECT_FALSE(c.slot->pin_env.has_value());
    }
}

TEST_F(PinFixture, ProtectionAndDeviceKeyFailuresAreReported) {
    auto pin = make_pin_data(crypto::kTestKdf, v.master, v.master, "582039", 24, clock);
    ASSERT_TRUE(pin.ok());
    v.config.pin = *pin;
    // With protection failing, refresh_pin reports Other with the store's message prefix and
    // leaves the config equal; make_pin_data also fails, as it needs the same protection.
    dp.fake().set_failing(true);
    const VaultConfig before = v.config;
    auto r = refresh_pin(v.config, v.master, clock);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), CryptoError::Kind::Other);
    EXPECT_EQ(r.error().text().rfind("Protection liée à votre compte impossible : ", 0), 0u) << r.error().text();
    EXPECT_EQ(v.config, before);
    EXPECT_FALSE(make_pin_data(crypto::kTestKdf, v.master, v.master, "582039", 24, clock).ok());

    // A device-key file that cannot be unprotected fails the slot update.
    dp.fake().set_failing(false);
    // Clearing the cache makes the next device-key read use the file overwritten just below.
    store::clear_device_key_cache();
    { std::ofstream(dir.path() / store::kDeviceKeyFile) << "not a blob"; }
    auto u = update_pin_slot(v.config, v.master);
    ASSERT_FALSE(u.ok());
    EXPECT_EQ(u.error().kind(), CryptoError::Kind::Other);
    EXPECT_EQ(v.config.slot, before.slot);
    // A renewal that cannot reach the slot keeps the whole old PIN, record
    // included: a new record beside the old envelope would be half a PIN.
    auto renewed = refresh_pin(v.config, v.master, clock);
    ASSERT_FALSE(renewed.ok());
    EXPECT_EQ(v.config, before);
}

TEST_F(PinFixture, SlotUpdateWithoutAnOpenSlotChangesNothing) {
    // The result is dereferenced unchecked; the fixture's store is working here.
    v.config.pin = *make_pin_data(crypto::kTestKdf, v.master, v.master, "582039", 24, clock);
    // Covers no slot at all, and a slot whose key does not open under the master: update_pin_slot
    // reports success and changes nothing, whereas set_master_password returns Auth for the same
    // broken slot.
    for (int no_slot = 0; no_slot < 2; ++no_slot) {
        VaultConfig c = v.config;
        if (no_slot)
            c.slot.reset();
        else
            c.slot->key_by_master = crypto::random_envelope();
        const VaultConfig before = c;
        EXPECT_TRUE(update_pin_slot(c, v.master).ok());
        EXPECT_EQ(c, before);
    }
}

// Known answers from Python's hashlib (checked with coreutils' sha256sum):
//   sha256(prefix + bytes(range(32)) + b"\xab" * 32)
TEST(VaultKeys, PinKeysMatchKnownAnswers) {
    Key32 k1;
    // k1 holds bytes 0 to 31 and the second input 32 bytes of 0xAB, matching the inputs in the
    // comment above.
    for (std::size_t i = 0; i < 32; ++i) k1[i] = static_cast<std::uint8_t>(i);
    const Bytes second(32, 0xAB);
    EXPECT_EQ(crypto::hex_lower(pin_kek(k1, second).span()),
              "687ec325ff8863c0a44f7770cdee46538aa21f8853b124f56042503252f598f1");
    EXPECT_EQ(crypto::hex_lower(pin_slot_key(k1, second).span()),
              "53bfd1618d1f0a99d81bdbe0a908a0e5e7ddb525c1935685052fbd445fadf7ae");
    // The label is a fixed prefix followed by the expiry in decimal, minus sign included.
    EXPECT_EQ(pin_wrap_label(-5), "quillmere:master:pin:-5");
    EXPECT_EQ(pin_wrap_label(1'700'000'000), "quillmere:master:pin:1700000000");
}

}  // namespace
}  // namespace qm::vault
