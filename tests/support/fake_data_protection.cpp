/*
 * Implements the in-memory data protection by giving the real user-key protection layer a key
 * store of its own. protect and unprotect go straight to that inner layer, while set_user and
 * set_failing change the key store it reads from. The scoped helper installs this fake as the
 * platform's data protection for its lifetime, then puts back whatever was installed before.
 */
#include "support/fake_data_protection.hpp"

#include "crypto/seal.hpp"

namespace qm::test {

class FakeDataProtection::Keys final : public platform::UserKeyStore {
public:
    // A key is made only when the caller allows creation; a user without one gets an error when
    // create is false. Every call fails while failing_ is set.
    Result<Key32, std::string> user_key(bool create) override {
        std::lock_guard lock(mutex_);
        if (failing_) return Err(std::string("service de protection indisponible (test)."));
        auto it = keys_.find(user_);
        if (it == keys_.end()) {
            if (!create) return Err(std::string("aucune clé pour cet utilisateur (test)."));
            it = keys_.emplace(user_, crypto::random_key()).first;
        }
        return it->second;
    }
    void set_user(const std::string& u) {
        std::lock_guard lock(mutex_);
        user_ = u;
    }
    void set_failing(bool f) {
        std::lock_guard lock(mutex_);
        failing_ = f;
    }

private:
    std::mutex mutex_;
    std::map<std::string, Key32> keys_;
    std::string user_ = "owner";
    bool failing_ = false;
};

// keys_ is declared before inner_, so it is built first and the inner layer shares the same key
// store that the switches reach.
FakeDataProtection::FakeDataProtection()
    : keys_(std::make_shared<Keys>()), inner_(std::make_unique<platform::UserKeyProtection>(keys_)) {}

Result<std::vector<std::uint8_t>, std::string> FakeDataProtection::protect(std::span<const std::uint8_t> data) {
    return inner_->protect(data);
}
Result<SecretBytes, std::string> FakeDataProtection::unprotect(std::span<const std::uint8_t> blob) {
    return inner_->unprotect(blob);
}
void FakeDataProtection::set_user(const std::string& user) { keys_->set_user(user); }
void FakeDataProtection::set_failing(bool failing) { keys_->set_failing(failing); }

// previous_ is read in the initializer list, before the body installs the fake; the destructor
// reinstalls it.
ScopedDataProtection::ScopedDataProtection()
    : fake_(std::make_shared<FakeDataProtection>()), previous_(platform::installed_data_protection()) {
    platform::install_data_protection(fake_);
}
ScopedDataProtection::~ScopedDataProtection() { platform::install_data_protection(previous_); }

}  // namespace qm::test
