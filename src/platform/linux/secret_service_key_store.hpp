#pragma once
// The desktop's user-bound protection: the user's 32-byte key is kept by the
// Secret Service (gnome-keyring, KWallet...) through libsecret. Installed by
// the host at start-up:
//   qm::platform::install_user_key_store(qm::platform::make_secret_service_key_store());
#include <glib.h>

#include <memory>
#include <string>

#include "platform/user_key_store.hpp"

namespace qm::platform {

std::shared_ptr<UserKeyStore> make_secret_service_key_store();

// The French reason for a failed call to the Secret Service.
std::string keyring_failure_text(const GError* err);

}  // namespace qm::platform
