/*
 * Builds, writes and reads the header of one half of the vault store: salts and envelopes as raw
 * bytes at fixed offsets, followed by the configuration sealed under the slot key.
 * write_half_header assembles the whole header in memory and stores it with one ranged write at
 * offset 0, passing a journal key. read_sealed_config opens the sealed region again with the slot
 * key and parses it. init_half prepares a new half in a fixed order.
 */
#include "vault/half.hpp"

#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/encoding.hpp"
#include "crypto/seal.hpp"
#include "platform/random.hpp"
#include "store/index.hpp"
#include "store/journal.hpp"
#include "store/vault_file.hpp"
#include "vault/keys.hpp"

namespace qm::vault {

namespace {

// A bad base64 text and a wrong length give the same meta error, so the later copies of exactly
// len bytes never read past the decoded data.
Result<std::vector<std::uint8_t>, CryptoError> decode_exact(std::string_view b64, std::size_t len) {
    auto bytes = crypto::base64_decode(b64);
    if (!bytes || bytes->size() != len) return Err(CryptoError::meta());
    return std::move(*bytes);
}

// Fills the PIN part of a header when no PIN is set.
std::array<std::uint8_t, store::kPinHeaderSize> random_pin_header() {
    std::array<std::uint8_t, store::kPinHeaderSize> a{};
    platform::random_bytes(a);
    return a;
}

}  // namespace

Result<void, CryptoError> write_half_header(const store::Store& st, int half, const VaultConfig& config,
                                            const Key32& master) {
    // Without a slot there are no envelopes and no slot key, so the record is refused as meta.
    if (!config.slot) return Err(CryptoError::meta());
    auto s = open_slot_key(config, master);
    if (!s) return Err(std::move(s).error());

    // The buffer starts zeroed, so any byte no piece, PIN part or sealed region covers is written
    // as zero.
    std::vector<std::uint8_t> out(store::kHeaderSize + store::kConfigRegion.size);
    struct Piece {
        std::string_view b64;
        std::size_t offset;
        std::size_t len;
    };
    const Piece pieces[] = {
        {config.pwd_salt, store::kPwdSaltOffset, store::kSaltSize},
        {config.slot->pwd_env, store::kPwdEnvOffset, store::kEnvelopeSize},
        {config.rec_salt, store::kRecSaltOffset, store::kSaltSize},
        {config.slot->rec_env, store::kRecEnvOffset, store::kEnvelopeSize},
    };
    for (const Piece& p : pieces) {
        auto bytes = decode_exact(p.b64, p.len);
        if (!bytes) return Err(std::move(bytes).error());
        std::memcpy(out.data() + p.offset, bytes->data(), p.len);
    }
    // The real PIN salt and envelope go in only when the config has a PIN and the slot holds both
    // texts; otherwise random bytes take their place.
    if (config.pin && config.slot->pin_salt && config.slot->pin_env) {
        auto salt = decode_exact(*config.slot->pin_salt, store::kSaltSize);
        if (!salt) return Err(std::move(salt).error());
        auto env = decode_exact(*config.slot->pin_env, store::kEnvelopeSize);
        if (!env) return Err(std::move(env).error());
        std::memcpy(out.data() + store::kPinSaltOffset, salt->data(), store::kSaltSize);
        std::memcpy(out.data() + store::kPinEnvOffset, env->data(), store::kEnvelopeSize);
    } else {
        const auto filler = random_pin_header();
        std::memcpy(out.data() + store::kPinSaltOffset, filler.data(), filler.size());
    }

    // The plaintext JSON is wiped right after sealing and before the error check, so both paths
    // wipe it.
    std::string json = serialize_vault_config(config);
    // Padded to the full region size and sealed under this half's label, the same label
    // read_sealed_config opens with.
    auto sealed = crypto::seal_padded(*s, store::cfg_label(half),
                                      std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()),
                                      store::kConfigRegion.size);
    wipe_string(json);
    if (!sealed) return Err(std::move(sealed).error());
    std::memcpy(out.data() + store::kHeaderSize, sealed->data(), sealed->size());
    const store::JournalKey journal{half, master, platform::system_clock()};
    return store::write_half_range(st, half, 0, out, &journal);
}

Result<VaultConfig, CryptoError> read_sealed_config(std::span<const std::uint8_t> half_bytes, int half,
                                                    const Key32& slot_key) {
    // A half too short for header and config region is reported as damaged before subspan is
    // taken.
    if (half_bytes.size() < store::kHeaderSize + store::kConfigRegion.size)
        return Err(CryptoError::other(std::string(store::kDamagedVaultText)));
    auto payload = crypto::open_padded(slot_key, store::cfg_label(half),
                                       half_bytes.subspan(store::kConfigRegion.offset, store::kConfigRegion.size));
    if (!payload) return Err(std::move(payload).error());
    auto config = read_vault_config(std::string_view(reinterpret_cast<const char*>(payload->data()), payload->size()));
    // A payload that opens but does not parse reports meta, and the parser's text is dropped.
    if (!config) return Err(CryptoError::meta());
    return std::move(*config);
}

Result<void, CryptoError> init_half(const store::Store& st, int half, const VaultConfig& config,
                                    const Key32& master) {
    // Order: the store exists, the whole half is overwritten with random bytes, then the header,
    // an empty index and an empty journal follow. A failing step stops there, and the earlier
    // steps remain written.
    if (auto r = store::init_store(st); !r) return r;
    {
        std::vector<std::uint8_t> fill(store::kHalfSize);
        platform::random_bytes(fill);
        if (auto r = store::write_half_range(st, half, 0, fill); !r) return r;
    }
    if (auto r = write_half_header(st, half, config, master); !r) return r;
    if (auto r = store::save_index(st, half, master, {}); !r) return r;
    return store::save_journal(st, half, master, {});
}

}  // namespace qm::vault
