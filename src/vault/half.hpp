#pragma once
// One vault's half of "vault.qmv" as the key hierarchy sees it: the header
// built from the configuration's salts and slot envelopes, and the
// configuration sealed under the slot key.
#include <cstdint>
#include <span>

#include "common/result.hpp"
#include "common/secret.hpp"
#include "crypto/error.hpp"
#include "store/store.hpp"
#include "vault/config.hpp"

namespace qm::vault {

using crypto::CryptoError;

// Random-fills the half, then writes header and configuration, an empty index
// and an empty journal. Stops at the first error.
Result<void, CryptoError> init_half(const store::Store& st, int half, const VaultConfig& config,
                                    const Key32& master);

// Header (from the configuration's salts and slot envelopes) and the sealed
// configuration: 65,800 bytes at the start of the half.
Result<void, CryptoError> write_half_header(const store::Store& st, int half, const VaultConfig& config,
                                            const Key32& master);

// Opens the configuration region of one half's bytes under the slot key.
Result<VaultConfig, CryptoError> read_sealed_config(std::span<const std::uint8_t> half_bytes, int half,
                                                    const Key32& slot_key);

}  // namespace qm::vault
