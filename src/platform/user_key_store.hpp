#pragma once
// User-bound protection, data that only this user can read back: the seam
// only keeps and hands out the user's 32-byte key; the blob made under it is
// the store's business. On Linux the key lives in the Secret Service.
#include <memory>
#include <string>

#include "common/result.hpp"
#include "common/secret.hpp"

namespace qm::platform {

class UserKeyStore {
public:
    virtual ~UserKeyStore() = default;
    // The user's key; with `create`, one is made and stored when none exists.
    // Error texts are French and end a sentence the store begins ("Protection
    // liée à votre compte impossible : ...").
    virtual Result<Key32, std::string> user_key(bool create) = 0;
};

// The process's key store, installed by the host at start-up (the Secret
// Service one on the desktop); none installed means every protection fails,
// as when the system refuses it.
void install_user_key_store(std::shared_ptr<UserKeyStore> keys);
std::shared_ptr<UserKeyStore> installed_user_key_store();

}  // namespace qm::platform
