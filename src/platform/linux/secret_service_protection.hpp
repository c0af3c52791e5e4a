#pragma once
// The desktop's user-bound protection: the user's 32-byte key is kept by the
// Secret Service (gnome-keyring, KWallet...) through libsecret, and blobs are
// sealed under it by UserKeyProtection. Installed by the host at start-up:
//   qm::platform::install_data_protection(qm::platform::make_secret_service_protection());
#include <memory>

#include "platform/data_protection.hpp"

namespace qm::platform {

std::shared_ptr<UserKeyStore> make_secret_service_key_store();
std::shared_ptr<DataProtection> make_secret_service_protection();

}  // namespace qm::platform
