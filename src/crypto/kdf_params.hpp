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

// The cheapest parameters derive_key accepts; tests and `qm-invoke --test-kdf`.
inline constexpr KdfParams kTestKdf{8, 1, 1};

}  // namespace qm::crypto
