/*
 * Keeps the two journal public-key slots of "journal_pubs.bin" in step with the vaults'
 * configurations. ensure_journal_keypair gives a configuration a key pair, and publish_journal_key
 * loads the file through load_journal_pubs, overwrites only the given half's slot and writes the
 * file back atomically. journal_recipients turns loaded slots into the list of keys to encrypt
 * for.
 */
#include "vault/journal_key.hpp"

#include <algorithm>

#include "common/file.hpp"
#include "crypto/encoding.hpp"
#include "crypto/seal.hpp"
#include "platform/random.hpp"
#include "store/atomic.hpp"

namespace qm::vault {

namespace {

// Half 0 owns bytes 0 to 32 and any other half owns bytes 33 to 65. Each slot is a flag byte
// followed by 32 key bytes.
std::size_t slot_offset(int half) { return half == 0 ? 0 : kJournalSlotBytes; }

}  // namespace

void ensure_journal_keypair(vault::VaultConfig& config, const Key32& master) {
    // A configuration holding only one of the two fields gets a whole new pair, so the published
    // key matches the sealed private one.
    if (config.log_pub && config.log_priv_wrapped) return;
    const Key32 priv = crypto::random_key();
    const crypto::PublicKey32 pub = crypto::x25519_public(priv);
    config.log_pub = crypto::base64_encode(pub);
    config.log_priv_wrapped = crypto::base64_encode(crypto::seal(master, priv.span(), crypto::kLabelJournalPrivate));
}

JournalPubs load_journal_pubs(const std::filesystem::path& data_dir) {
    JournalPubs pubs{};
    auto bytes = read_bytes_capped(data_dir / kJournalPubsFile, pubs.size());
    if (bytes && bytes->size() == pubs.size()) {
        std::copy(bytes->begin(), bytes->end(), pubs.begin());
        return pubs;
    }
    // Unused slots hold noise, so the file does not tell whether a second vault exists.
    platform::random_bytes(pubs.data(), pubs.size());
    // Clearing both flag bytes means journal_recipients finds no key in the noise.
    pubs[0] = 0;
    pubs[kJournalSlotBytes] = 0;
    return pubs;
}

std::vector<crypto::PublicKey32> journal_recipients(const JournalPubs& pubs) {
    std::vector<crypto::PublicKey32> keys;
    for (std::size_t at = 0; at < pubs.size(); at += kJournalSlotBytes) {
        if (pubs[at] != 1) continue;
        crypto::PublicKey32 key{};
        std::copy_n(pubs.begin() + static_cast<std::ptrdiff_t>(at) + 1, key.size(), key.begin());
        keys.push_back(key);
    }
    return keys;
}

Status publish_journal_key(const std::filesystem::path& data_dir, int half, const vault::VaultConfig& config) {
    JournalPubs pubs = load_journal_pubs(data_dir);
    const std::size_t at = slot_offset(half);
    if (config.log_pub) {
        auto key = crypto::base64_decode(*config.log_pub);
        if (!key) return Err_text(kBadJournalPubText);
        if (key->size() != 32) return Err_text(kJournalPubSizeText);
        // Flag 1 marks the slot as used. The size check above ensures the 32 key bytes fit after
        // it.
        pubs[at] = 1;
        std::copy(key->begin(), key->end(), pubs.begin() + static_cast<std::ptrdiff_t>(at) + 1);
    } else {
        pubs[at] = 0;
        // An unused slot gets fresh random bytes on every call rather than keeping its earlier
        // contents.
        platform::random_bytes(pubs.data() + at + 1, 32);
    }
    auto written = store::write_atomic_if_changed(data_dir / kJournalPubsFile, std::span<const std::uint8_t>(pubs));
    if (!written) return Err_text(written.error().text());
    return {};
}

}  // namespace qm::vault
