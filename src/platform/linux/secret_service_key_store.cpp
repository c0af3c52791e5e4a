/*
 * Keeps the user's protection key in the desktop's Secret Service through libsecret, stored as
 * Base64 text under one schema attribute. user_key looks the key up, creates and stores a fresh
 * random one when asked to, then caches it under a mutex for the life of the store. Failures come
 * back as French text, and GLib's own detail goes to the log.
 */
#include "platform/linux/secret_service_key_store.hpp"

#include <libsecret/secret.h>

#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "platform/random.hpp"

namespace qm::platform {
namespace {

// One string attribute, "purpose", identifies the item; the null entry ends the attribute list.
const SecretSchema* schema() {
    static const SecretSchema s = {
        "org.quillmere.DataProtection",
        SECRET_SCHEMA_NONE,
        {
            {"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

constexpr const char* kPurpose = "user-key";

// The key is kept as standard Base64 text, as the service stores passwords.
constexpr int kBase64 = sodium_base64_VARIANT_ORIGINAL;

// GLib's own message speaks of D-Bus, in English under most locales: the
// user reads what failed in our words, and the detail goes to the log.
std::string take_error(GError* err) {
    std::string text = keyring_failure_text(err);
    if (err) {
        // err->message may be null, in which case an empty text is logged.
        g_message("trousseau de session : %s", err->message ? err->message : "");
        g_error_free(err);
    }
    return text;
}

class SecretServiceKeyStore final : public UserKeyStore {
public:
    Result<Key32, std::string> user_key(bool create) override {
        ensure_sodium();
        std::lock_guard lock(mutex_);
        // Once found, the key is served from memory without asking the service again.
        if (cached_) return *cached_;
        auto found = lookup();
        if (!found) return Err(std::move(found).error());
        if (!*found) {
            if (!create) return Err(std::string("aucune clé de protection n'est enregistrée pour cet utilisateur."));
            Key32 fresh;
            random_bytes(fresh.data(), fresh.size());
            if (auto stored = store(fresh); !stored) return Err(std::string(stored.error()));
            // Read back what the service holds, so two programs racing here
            // settle on the same key.
            found = lookup();
            if (!found) return Err(std::move(found).error());
            if (!*found) return Err(std::string("le trousseau de session n'a pas conservé la clé de protection."));
        }
        cached_ = **found;
        return *cached_;
    }

private:
    Result<std::optional<Key32>, std::string> lookup() {
        GError* err = nullptr;
        // The attributes follow as name/value pairs ended by a null. A null text with no error
        // means there is no item.
        gchar* text = secret_password_lookup_sync(schema(), nullptr, &err, "purpose", kPurpose, nullptr);
        if (err) return Err(take_error(err));
        if (!text) return std::optional<Key32>{};
        Key32 key;
        std::size_t len = 0;
        const char* end = nullptr;
        const int bad = sodium_base642bin(key.data(), key.size(), text, std::strlen(text), nullptr, &len, &end, kBase64);
        // The key is accepted only if decoding took all the text and gave exactly key.size()
        // bytes; trailing characters or a short key make it unreadable rather than absent.
        const bool whole = !bad && end && *end == '\0' && len == key.size();
        secret_password_free(text);  // zeroes the text
        if (!whole) return Err(std::string("la clé de protection du trousseau de session est illisible."));
        return std::optional<Key32>(key);
    }

    Status store(const Key32& key) {
        // sodium_base64_encoded_len counts the terminating NUL (45 for 32 bytes), which the resize
        // after encoding drops.
        std::string text(sodium_base64_encoded_len(key.size(), kBase64), '\0');
        sodium_bin2base64(text.data(), text.size(), key.data(), key.size(), kBase64);
        text.resize(std::strlen(text.c_str()));
        GError* err = nullptr;
        const gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT,
                                                       "Quillmere : clé de protection des données", text.c_str(),
                                                       nullptr, &err, "purpose", kPurpose, nullptr);
        // The Base64 copy is wiped before any return, error paths included.
        wipe_string(text);
        // An error takes precedence over the flag; a false result with no error gets its own
        // message.
        if (err) return Err(take_error(err));
        if (!ok) return Err(std::string("le trousseau de session a refusé d'enregistrer la clé de protection."));
        return {};
    }

    std::mutex mutex_;
    std::optional<Key32> cached_;
};

}  // namespace

std::string keyring_failure_text(const GError* err) {
    // Only a locked keyring and a cancelled unlock get their own text; a null or any other error
    // reads as the service not answering.
    if (err && err->domain == SECRET_ERROR && err->code == SECRET_ERROR_IS_LOCKED)
        return "le trousseau de session est verrouillé.";
    if (err && g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED))
        return "le déverrouillage du trousseau de session a été annulé.";
    return "le trousseau de session (Secret Service) ne répond pas.";
}

std::shared_ptr<UserKeyStore> make_secret_service_key_store() { return std::make_shared<SecretServiceKeyStore>(); }

}  // namespace qm::platform
