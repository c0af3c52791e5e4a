/*
 * Builds a test vault configuration in memory with random master and slot keys and the test KDF,
 * then can write it as one half of a store; any failure throws runtime_error with the error's
 * text.
 */
#include "support/vault_fixture.hpp"

#include <stdexcept>

#include "crypto/encoding.hpp"
#include "crypto/seal.hpp"
#include "store/vault_file.hpp"
#include "vault/half.hpp"
#include "vault/keys.hpp"

namespace qm::test {

TestVault make_test_vault(std::string_view password) {
    TestVault v;
    v.master = crypto::random_key();
    v.slot = crypto::random_key();
    v.config.vault_id = crypto::random_hex(16);
    v.config.kdf = crypto::kTestKdf;
    // A fixed creation time, so the configuration does not depend on the clock.
    v.config.created_at = 1'700'000'000;
    // Placeholders first, then the real envelopes, as the move of an older vault does.
    v.config.slot = vault::SlotInfo{crypto::base64_encode(crypto::seal(v.master, v.slot.span(), vault::kLabelSlotKey)),
                                    crypto::random_envelope(), crypto::random_envelope(), std::nullopt, std::nullopt};
    if (auto r = vault::set_master_password(v.config, v.master, password); !r)
        throw std::runtime_error(r.error().text());
    // The recovery key text is copied into a plain string so that tests can give it back later.
    auto text = vault::set_recovery_key(v.config, v.master);
    if (!text) throw std::runtime_error(text.error().text());
    v.recovery_text = std::string(text->view());
    return v;
}

store::Store make_test_store(const std::filesystem::path& dir) {
    return store::Store(dir, dir / "blobs", crypto::kTestKdf);
}

TestVault create_test_vault(const store::Store& store, int half, std::string_view password) {
    TestVault v = make_test_vault(password);
    // Writes the file and initialises the given half with the new configuration and master key.
    if (auto r = vault::init_half(store, half, v.config, v.master); !r) throw std::runtime_error(r.error().text());
    return v;
}

}  // namespace qm::test
