/*
 * Builds a new vault's configuration in memory before anything is written: a random master key and
 * a random recovery secret, a password key and a recovery key each derived by the KDF with its own
 * random salt, and the master key and a fresh slot key sealed under both. For a second vault, the
 * open vault's configuration is first tried with the new password, which must not open it.
 * pin_opens_vault checks a PIN by deriving a key from its text and comparing it with the key
 * sealed under the master key.
 */
#include "auth/setup.hpp"

#include "crypto/encoding.hpp"
#include "crypto/kdf.hpp"
#include "crypto/seal.hpp"
#include "platform/random.hpp"
#include "vault/keys.hpp"

namespace qm::auth {

namespace {

// Seals a 32-byte key under another with the given label, then base64-encodes the sealed bytes so
// they fit in the text configuration.
std::string seal_b64(const Key32& key, const Key32& plain, std::string_view label) {
    return crypto::base64_encode(crypto::seal(key, plain.span(), label));
}

}  // namespace

Result<PreparedVault, std::string> prepare_vault_setup(const crypto::KdfParams& kdf,
                                                       const vault::VaultConfig* open_config,
                                                       const SecretString& password, const platform::Clock& clock) {
    if (open_config) {
        // Any failure here means the password is another one.
        if (vault::unwrap_with_password(*open_config, password.view()))
            return Err<std::string>{"Choisissez un mot de passe différent de celui de ce coffre."};
    }

    PreparedVault out;
    platform::random_bytes(out.master_key.data(), out.master_key.size());
    // The 20 random bytes are turned into the text the user sees, but the KDF below stretches the
    // bytes themselves, not that text.
    SecretArray<20> recovery;
    platform::random_bytes(recovery.data(), recovery.size());
    out.recovery_key = vault::recovery_key_text(recovery.span());
    std::array<std::uint8_t, 16> pwd_salt{}, rec_salt{};
    platform::random_bytes(pwd_salt);
    platform::random_bytes(rec_salt);

    auto pwd_key = crypto::derive_key(password.bytes(), pwd_salt, kdf);
    // A KDF failure returns before any field of the configuration is set, so no half-built
    // configuration leaves this function.
    if (!pwd_key) return Err{std::move(pwd_key).error()};
    auto rec_key = crypto::derive_key(recovery.span(), rec_salt, kdf);
    if (!rec_key) return Err{std::move(rec_key).error()};

    vault::VaultConfig& c = out.config;
    c.format = 1;
    c.vault_id = crypto::random_hex(16);
    c.kdf = kdf;
    c.pwd_salt = crypto::base64_encode(pwd_salt);
    c.pwd_wrapped = seal_b64(*pwd_key, out.master_key, vault::kLabelMasterPassword);
    c.rec_salt = crypto::base64_encode(rec_salt);
    c.rec_wrapped = seal_b64(*rec_key, out.master_key, vault::kLabelMasterRecovery);
    // A clock set before 1970 records 0 rather than a negative creation time.
    c.created_at = std::max<std::int64_t>(0, clock.now_unix());

    // The slot key is sealed three times, so the master key, the password key and the recovery key
    // can each reach it, with a different label for each.
    const Key32 slot_key = crypto::random_key();
    vault::SlotInfo slot;
    slot.key_by_master = seal_b64(out.master_key, slot_key, vault::kLabelSlotKey);
    slot.pwd_env = seal_b64(*pwd_key, slot_key, vault::kLabelSlotPassword);
    slot.rec_env = seal_b64(*rec_key, slot_key, vault::kLabelSlotRecovery);
    c.slot = std::move(slot);
    return out;
}

bool pin_opens_vault(const vault::PinData& pin, const Key32& master, std::string_view pin_text,
                     const crypto::KdfParams& kdf) {
    // A salt that does not decode, or an envelope that does not open under this master key, counts
    // as a wrong PIN rather than an error.
    auto salt = crypto::base64_decode(pin.salt);
    if (!salt) return false;
    auto k1 = vault::open_pin_k1(pin.k1_by_master, master);
    if (!k1) return false;
    auto derived = crypto::derive_key(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(pin_text.data()), pin_text.size()), *salt,
        kdf);
    if (!derived) return false;
    return *derived == *k1;
}

}  // namespace qm::auth
