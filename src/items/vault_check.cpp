#include "items/vault_check.hpp"

#include <string>

#include "app/app_state.hpp"
#include "store/vault_file.hpp"

namespace qm::items {

Status vault_file_as_opened(app::AppState& state, int half) {
    auto same = store::half_head_unchanged(state.store, half);
    if (!same)
        return Err("Fichier du coffre illisible (" + same.error().text() +
                   ") : rien n'a été effacé, l'original est conservé.");
    if (!same.value()) return Err(std::string(kVaultFileChangedText));
    return {};
}

}  // namespace qm::items
