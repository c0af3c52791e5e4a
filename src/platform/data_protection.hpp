#pragma once
// User-bound protection: a blob made here opens only for the same user (the
// counterpart of the Windows data-protection API). On Linux the user's key
// lives in the Secret Service; the blob is sealed under it in the core.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "common/secret.hpp"

namespace qm::platform {

class DataProtection {
public:
    virtual ~DataProtection() = default;
    // Error texts are shown after "DPAPI (protection) : " / "DPAPI (libération) : ".
    virtual Result<std::vector<std::uint8_t>, std::string> protect(std::span<const std::uint8_t> data) = 0;
    virtual Result<SecretBytes, std::string> unprotect(std::span<const std::uint8_t> blob) = 0;
};

// Where a user's 32-byte protection key is kept.
class UserKeyStore {
public:
    virtual ~UserKeyStore() = default;
    // The user's key; with `create`, one is made and stored when none exists.
    virtual Result<Key32, std::string> user_key(bool create) = 0;
};

// Blob: "QMDP" ‖ nonce ‖ XChaCha20-Poly1305 ciphertext ‖ tag under the user's key.
class UserKeyProtection final : public DataProtection {
public:
    explicit UserKeyProtection(std::shared_ptr<UserKeyStore> keys) : keys_(std::move(keys)) {}
    Result<std::vector<std::uint8_t>, std::string> protect(std::span<const std::uint8_t> data) override;
    Result<SecretBytes, std::string> unprotect(std::span<const std::uint8_t> blob) override;

private:
    std::shared_ptr<UserKeyStore> keys_;
};

// The process's protection facility, installed by the host at start-up
// (the Secret Service one on the desktop); none installed means every
// protection fails, as when the system refuses it.
void install_data_protection(std::shared_ptr<DataProtection> protection);
std::shared_ptr<DataProtection> installed_data_protection();

}  // namespace qm::platform
