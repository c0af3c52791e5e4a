/*
 * Seals data under the current user's key and opens it again, and holds the one process-wide
 * protection object behind a mutex. A blob is the magic text followed by the sealed bytes, and the
 * fixed label is bound into the seal, so a blob made under another key, or altered bytes, fails to
 * open.
 */
#include "platform/data_protection.hpp"

#include <algorithm>
#include <mutex>
#include <string_view>

#include "crypto/seal.hpp"

namespace qm::platform {
namespace {

constexpr std::string_view kMagic = "QMDP";
constexpr std::string_view kLabel = "quillmere:data-protection";

// Function-local statics, so the slot and its lock exist before any install or read, whatever the
// start-up order.
std::mutex& installed_lock() {
    static std::mutex m;
    return m;
}
std::shared_ptr<DataProtection>& installed() {
    static std::shared_ptr<DataProtection> p;
    return p;
}

}  // namespace

Result<std::vector<std::uint8_t>, std::string> UserKeyProtection::protect(std::span<const std::uint8_t> data) {
    // Asks for creation, so the first protect call makes and stores the user's key.
    auto key = keys_->user_key(true);
    if (!key) return Err(std::move(key).error());
    std::vector<std::uint8_t> blob(kMagic.begin(), kMagic.end());
    const auto sealed = crypto::seal(*key, data, kLabel);
    blob.insert(blob.end(), sealed.begin(), sealed.end());
    return blob;
}

Result<SecretBytes, std::string> UserKeyProtection::unprotect(std::span<const std::uint8_t> blob) {
    // A blob too short to hold the magic and the seal overhead, or with the wrong magic, is
    // refused before the key store is asked.
    if (blob.size() < kMagic.size() + crypto::kSealOverhead || !std::equal(kMagic.begin(), kMagic.end(), blob.begin()))
        return Err(std::string("Les données ne sont pas valides."));
    // Reading never creates a key; a missing key is reported as the store's error.
    auto key = keys_->user_key(false);
    if (!key) return Err(std::move(key).error());
    auto plain = crypto::open_sealed(*key, blob.subspan(kMagic.size()), kLabel);
    if (!plain) return Err(std::string("Clé non valide pour ces données (autre utilisateur ou données altérées)."));
    return std::move(plain).value();
}

void install_data_protection(std::shared_ptr<DataProtection> protection) {
    std::lock_guard lock(installed_lock());
    installed() = std::move(protection);
}

std::shared_ptr<DataProtection> installed_data_protection() {
    std::lock_guard lock(installed_lock());
    return installed();
}

}  // namespace qm::platform
