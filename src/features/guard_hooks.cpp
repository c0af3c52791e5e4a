#include "features/guard_hooks.hpp"

namespace qm::features {

void reapply_disguise(lib::App&) {}

void on_vault_opened(lib::App&, vault::VaultConfig&, const Key32&, int) {}

void import_intruder_photos(lib::App&) {}

std::optional<PendingAppLock> peek_pending_app_lock() { return std::nullopt; }

void allow_locked_app(std::uint32_t) {}

}  // namespace qm::features
