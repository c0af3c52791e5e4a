#pragma once
#include <cstdint>

namespace qm::crypto {

// Argon2id cost parameters, stored with each vault (JSON keys m_kib, t, p).
struct KdfParams {
    std::uint32_t m_kib = 65536;
    std::uint32_t t = 3;
    std::uint32_t p = 1;
    bool operator==(const KdfParams&) const = default;
};

// The store's parameters for every new derivation.
inline constexpr KdfParams kStoreKdf{65536, 3, 1};
// The cheapest parameters derive_key accepts; tests and `qm-invoke --test-kdf`.
inline constexpr KdfParams kTestKdf{8, 1, 1};

// The highest cost a record read from disk may ask for: 16 times the
// store's memory, ten times its passes, 64 lanes. The program never wrote
// more than kStoreKdf; a forged "vault.json" must not make an unlock
// allocate or compute without end.
inline constexpr KdfParams kKdfCeiling{1'048'576, 32, 64};
constexpr bool within_ceiling(const KdfParams& p) {
    return p.m_kib <= kKdfCeiling.m_kib && p.t <= kKdfCeiling.t && p.p <= kKdfCeiling.p;
}

}  // namespace qm::crypto
