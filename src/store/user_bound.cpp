/*
 * Seals bytes under a per-user key from the platform's key store ("QMDP" then the sealed bytes)
 * and stores them as Base64. The same steps run in reverse to open them. device_key builds on
 * this. It finds "device.qmd" in the recorded folder, or in a per-user temporary folder when none
 * is recorded. It reads and opens the file, creating it only when absent, and keeps the key in a
 * process-wide cache. Two function-local mutexes guard the recorded folder and the cache. When
 * both are held, the device lock is always taken first.
 */
#include "store/user_bound.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>

#include "common/file.hpp"
#include "common/text.hpp"
#include "crypto/encoding.hpp"
#include "crypto/error.hpp"
#include "crypto/seal.hpp"
#include "platform/random.hpp"
#include "platform/user_key_store.hpp"
#include "store/atomic.hpp"
#include "store/paths.hpp"

namespace qm::store {
namespace fs = std::filesystem;

namespace {

// Prefixes put before every failure text of bind_to_user and open_user_bound. kNoProtection
// completes them when no key store is installed.
constexpr const char* kProtectPrefix = "Protection liée à votre compte impossible : ";
constexpr const char* kUnprotectPrefix = "Lecture des données liées à votre compte impossible : ";
constexpr const char* kNoProtection = "aucun trousseau de session (Secret Service) n'est disponible.";

// Blob: "QMDP" ‖ nonce ‖ XChaCha20-Poly1305 ciphertext ‖ tag under the user's key.
constexpr std::string_view kMagic = "QMDP";
constexpr std::string_view kLabel = "quillmere:data-protection";

Result<std::vector<std::uint8_t>, std::string> seal_for_user(platform::UserKeyStore& keys,
                                                             std::span<const std::uint8_t> data) {
    auto key = keys.user_key(true);
    if (!key) return Err(std::move(key).error());
    std::vector<std::uint8_t> blob(kMagic.begin(), kMagic.end());
    const auto sealed = crypto::seal(*key, data, kLabel);
    blob.insert(blob.end(), sealed.begin(), sealed.end());
    return blob;
}

Result<SecretBytes, std::string> open_for_user(platform::UserKeyStore& keys, std::span<const std::uint8_t> blob) {
    // A blob shorter than the magic plus the seal overhead cannot hold a sealed payload. It is
    // refused before any key is fetched.
    if (blob.size() < kMagic.size() + crypto::kSealOverhead || !std::equal(kMagic.begin(), kMagic.end(), blob.begin()))
        return Err(std::string("Les données ne sont pas valides."));
    auto key = keys.user_key(false);
    if (!key) return Err(std::move(key).error());
    auto plain = crypto::open_sealed(*key, blob.subspan(kMagic.size()), kLabel);
    // Every open failure, whether a wrong key or altered bytes, gives this one message.
    if (!plain) return Err(std::string("Clé non valide pour ces données (autre utilisateur ou données altérées)."));
    return std::move(plain).value();
}

// Lock order: device-key lock, then folder lock; never the reverse.
std::mutex& folder_lock() {
    static std::mutex m;
    return m;
}
std::optional<fs::path>& recorded_folder() {
    static std::optional<fs::path> f;
    return f;
}
std::mutex& device_lock() {
    static std::mutex m;
    return m;
}
std::optional<SecretBytes>& cache() {
    static std::optional<SecretBytes> c;
    return c;
}

fs::path default_folder() {
    std::error_code ec;
    // If the system temporary folder cannot be found, "/tmp" is used.
    fs::path tmp = fs::temp_directory_path(ec);
    if (ec) tmp = "/tmp";
    // Per user: a fixed name in a shared /tmp could be planted by another account.
    return tmp / ("quillmere-test-device-" + std::to_string(::geteuid()));
}

// Whole file as text; a missing file is nullopt inside ok.
Result<std::optional<std::string>, std::string> read_text(const fs::path& path) {
    // Capped at kDeviceKeyFileMaxBytes. A missing file is ok with nullopt. A refusal with its own
    // text returns that text, and anything else returns the OS error.
    auto text = read_file_capped(path, kDeviceKeyFileMaxBytes);
    if (text) return std::optional<std::string>(std::move(text).value());
    const FileReadError& e = text.error();
    if (e.why == FileRefusal::Missing) return std::optional<std::string>{};
    if (auto refused = refusal_text(e, kDeviceKeyFile); !refused.empty()) return Err(std::move(refused));
    return Err(crypto::IoError::from_errno(e.os_error).text());
}

}  // namespace

Result<std::string, std::string> bind_to_user(std::span<const std::uint8_t> bytes) {
    auto keys = platform::installed_user_key_store();
    if (!keys) return Err(std::string(kProtectPrefix) + kNoProtection);
    auto blob = seal_for_user(*keys, bytes);
    if (!blob) return Err(kProtectPrefix + blob.error());
    return crypto::base64_encode(*blob);
}

Result<SecretBytes, std::string> open_user_bound(std::string_view text) {
    auto blob = crypto::base64_decode(text);
    if (!blob) return Err(std::string(kInvalidBlobText));
    auto keys = platform::installed_user_key_store();
    if (!keys) return Err(std::string(kUnprotectPrefix) + kNoProtection);
    auto plain = open_for_user(*keys, *blob);
    if (!plain) return Err(kUnprotectPrefix + plain.error());
    return std::move(plain).value();
}

void set_device_key_folder(const fs::path& data_dir) {
    {
        std::lock_guard lock(folder_lock());
        recorded_folder() = data_dir;
    }
    // Cleared after the folder lock is released: clear_device_key_cache takes the device lock, and
    // taking it under the folder lock would reverse the lock order.
    clear_device_key_cache();
}

void forget_device_key_folder() {
    {
        std::lock_guard lock(folder_lock());
        recorded_folder().reset();
    }
    clear_device_key_cache();
}

fs::path device_key_folder() {
    std::lock_guard lock(folder_lock());
    return recorded_folder() ? *recorded_folder() : default_folder();
}

void clear_device_key_cache() {
    std::lock_guard lock(device_lock());
    cache().reset();  // SecretBytes zeroes its memory
}

Result<SecretBytes, std::string> device_key() {
    std::lock_guard lock(device_lock());
    // A hit returns a copy, and the cached key stays until clear_device_key_cache.
    if (cache()) return SecretBytes(*cache());

    bool recorded = false;
    fs::path folder;
    {
        // Nested inside the device lock, as the lock order requires.
        std::lock_guard folder_guard(folder_lock());
        recorded = recorded_folder().has_value();
        folder = recorded ? *recorded_folder() : default_folder();
    }
    // A recorded folder is only created. The default one sits in a shared temporary folder, so it
    // goes through ensure_private_dir, which refuses links, non-folders and folders of other
    // users.
    if (recorded) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) return Err(crypto::IoError::from(ec).text());
    } else if (auto s = ensure_private_dir(folder); !s) {
        return Err(std::string(s.error()));
    }

    const fs::path file = folder / kDeviceKeyFile;
    auto text = read_text(file);
    if (!text) return Err(std::move(text).error());
    // Only a missing file gets here. A read error has already returned, so an unreadable key is
    // never replaced.
    if (!text->has_value()) {
        SecretBytes fresh(32);
        platform::random_bytes(fresh.data(), fresh.size());
        auto protected_text = bind_to_user(fresh);
        if (!protected_text) return Err(std::move(protected_text).error());
        const auto& t = *protected_text;
        // Created only if still absent: a file that appeared meanwhile wins.
        auto created = create_atomic(file, std::span(reinterpret_cast<const std::uint8_t*>(t.data()), t.size()));
        if (!created) return Err(created.error().text());
        // Read back rather than using fresh: if another process created the file first, both use
        // that file's key.
        text = read_text(file);
        if (!text) return Err(std::move(text).error());
        // The file vanished between its creation and this read.
        if (!text->has_value()) return Err(crypto::IoError::from_errno(ENOENT).text());
    }
    // trim_space drops the line break that follows the Base64 text.
    auto key = open_user_bound(trim_space(**text));
    if (!key) return Err(std::move(key).error());
    cache() = *key;
    return std::move(key).value();
}

void device_key_equal_work() {
    auto text = read_text(device_key_folder() / kDeviceKeyFile);
    if (!text || !text->has_value()) return;
    (void)open_user_bound(trim_space(**text));
    wipe_string(**text);
}

}  // namespace qm::store
