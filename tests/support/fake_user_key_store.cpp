/*
 * Keeps one random key per user name under a mutex, made on the first request that allows
 * creation, and refuses every request while set to failing. Switching user leaves earlier users'
 * keys in the map, so switching back finds the same key again. The scoped helper installs a fresh
 * store globally and restores the previous one when it is destroyed.
 */
#include "support/fake_user_key_store.hpp"

#include "crypto/seal.hpp"

namespace qm::test {

Result<Key32, std::string> FakeUserKeyStore::user_key(bool create) {
    std::lock_guard lock(mutex_);
    if (failing_) return Err(std::string("service de protection indisponible (test)."));
    auto it = keys_.find(user_);
    if (it == keys_.end()) {
        if (!create) return Err(std::string("aucune clé pour cet utilisateur (test)."));
        it = keys_.emplace(user_, crypto::random_key()).first;
    }
    return it->second;
}

void FakeUserKeyStore::set_user(const std::string& user) {
    std::lock_guard lock(mutex_);
    user_ = user;
}

void FakeUserKeyStore::set_failing(bool failing) {
    std::lock_guard lock(mutex_);
    failing_ = failing;
}

ScopedUserKeyStore::ScopedUserKeyStore()
    : fake_(std::make_shared<FakeUserKeyStore>()), previous_(platform::installed_user_key_store()) {
    platform::install_user_key_store(fake_);
}
ScopedUserKeyStore::~ScopedUserKeyStore() { platform::install_user_key_store(previous_); }

}  // namespace qm::test
