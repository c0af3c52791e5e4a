/*
 * Holds the process-wide key store under a mutex, empty until the first install; installing
 * replaces it, and each read returns its own shared pointer, which keeps an older store alive past
 * a later install.
 */
#include "platform/user_key_store.hpp"

#include <mutex>

namespace qm::platform {
namespace {

std::mutex& installed_lock() {
    static std::mutex m;
    return m;
}
std::shared_ptr<UserKeyStore>& installed() {
    static std::shared_ptr<UserKeyStore> k;
    return k;
}

}  // namespace

void install_user_key_store(std::shared_ptr<UserKeyStore> keys) {
    std::lock_guard lock(installed_lock());
    installed() = std::move(keys);
}

std::shared_ptr<UserKeyStore> installed_user_key_store() {
    std::lock_guard lock(installed_lock());
    return installed();
}

}  // namespace qm::platform
