#pragma once
// In-memory stand-in for the user-bound protection: per-user keys held in
// memory, with switches for acting as another user and for a protection
// service that refuses everything.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/user_key_store.hpp"

namespace qm::test {

class FakeUserKeyStore final : public platform::UserKeyStore {
public:
    Result<Key32, std::string> user_key(bool create) override;

    void set_user(const std::string& user);  // "owner" at first
    void set_failing(bool failing);

private:
    std::mutex mutex_;
    std::map<std::string, Key32> keys_;
    std::string user_ = "owner";
    bool failing_ = false;
};

// Installs a FakeUserKeyStore for the scope, then restores the previous one.
class ScopedUserKeyStore {
public:
    ScopedUserKeyStore();
    ~ScopedUserKeyStore();
    ScopedUserKeyStore(const ScopedUserKeyStore&) = delete;
    ScopedUserKeyStore& operator=(const ScopedUserKeyStore&) = delete;
    FakeUserKeyStore& fake() { return *fake_; }

private:
    std::shared_ptr<FakeUserKeyStore> fake_;
    std::shared_ptr<platform::UserKeyStore> previous_;
};

}  // namespace qm::test
