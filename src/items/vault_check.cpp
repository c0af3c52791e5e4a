#include "items/vault_check.hpp"

#include <algorithm>
#include <mutex>
#include <string>

#include "app/app_state.hpp"
#include "app/save_config.hpp"
#include "store/lock_file.hpp"
#include "store/vault_file.hpp"

namespace qm::items {

Status vault_file_as_opened(app::AppState& state, int half) {
    auto same = store::half_head_unchanged(state.store, half);
    if (!same)
        return Err("Fichier du coffre illisible (" + same.error().text() +
                   ") : l'original est conservé, rien n'a été effacé.");
    if (!same.value()) return Err(std::string(kVaultFileChangedText));
    return {};
}

VaultFileRefusal refuse_changed_vault_file(app::AppState& state, int half, const Key32& key) {
    const std::int64_t now = state.clock.now_unix();
    std::string why = "coffre verrouillé entre-temps";
    {
        // Under the main lock, as every save of the configuration: none
        // comes between the session's copy and its writing.
        auto s = state.session.lock();
        if (s->config && !s->legacy && s->session_key && *s->session_key == key && s->store_half == half) {
            auto saved = app::save_config(state, half, *s->config, s->session_key, false);
            if (saved)
                return {std::string(kVaultFileChangedText) + " " + kVaultHeadRewrittenText,
                        {now, "security",
                         "Fichier du coffre modifié par un autre programme : réparé d'après le coffre ouvert", ""},
                        true};
            why = saved.error();
        }
    }
    const std::string changed =
        "Le fichier du coffre a été modifié par un autre programme et n'a pas pu être réparé (" + why + ")";
    const std::string risk =
        "une fois le coffre verrouillé, le mot de passe et la clé de récupération pourraient ne plus l'ouvrir";
    return {changed + " : l'original est conservé, rien n'a été effacé. Une fois le coffre verrouillé, le mot de "
                      "passe et la clé de récupération pourraient ne plus l'ouvrir.",
            {now, "fail", changed + " : " + risk + ".", ""},
            false};
}

bool is_vault_file_refusal(std::string_view text) {
    return text.starts_with("Le fichier du coffre a été modifié par un autre programme");
}

std::string wiped_while_replaced_text(const std::string& blob_path) {
    return "Un autre programme a remplacé le fichier du coffre pendant l'effacement de l'original, et cet élément n'y "
           "figure plus : sa copie chiffrée se trouve dans « " +
           blob_path + " », ne supprimez pas ce fichier.";
}

Result<bool, NotRecorded> blob_recorded(app::AppState& state, store::LoadedIndex& index, int half, const Key32& key,
                                        const std::string& blob) {
    if (store::vault_file_names(state.store, blob)) return true;
    Result<void, store::IndexChangeError> looked;
    {
        std::lock_guard store_lock(state.store_lock);
        store::IndexChange none;
        none.head_as_known = true;
        looked = store::change_index_and_journal(state.store, index, half, key, none, {}, state.clock);
    }
    if (!looked) {
        const auto& e = looked.error();
        if (e.head_changed) return Err(NotRecorded{{}, true, false});
        return Err(NotRecorded{(e.unreadable ? "Index illisible (" : "Index non enregistré (") + e.error.text() +
                                   ") : l'original est conservé, rien n'a été effacé.",
                               false, e.unreadable});
    }
    return std::any_of(index.items.begin(), index.items.end(), [&](const store::IndexItem& i) { return i.blob == blob; });
}

}  // namespace qm::items
