#include "items/vault_check.hpp"

#include <string>

#include "app/app_state.hpp"
#include "app/save_config.hpp"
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

VaultFileRefusal refuse_changed_vault_file(app::AppState& state, int half, const Key32& key) {
    const std::int64_t now = state.clock.now_unix();
    std::string why = "coffre verrouillé";
    {
        // Under the main lock, as every save of the configuration: none
        // comes between the session's copy and its writing.
        auto s = state.session.lock();
        if (s->config && !s->legacy && s->session_key && *s->session_key == key && s->store_half == half) {
            auto saved = app::save_config(state, half, *s->config, s->session_key, false);
            if (saved)
                return {std::string(kVaultFileChangedText) + " " + kVaultHeadRewrittenText,
                        {now, "security",
                         "Fichier du coffre modifié par un autre programme : son en-tête a été réécrit d'après le "
                         "coffre ouvert",
                         ""},
                        true};
            why = saved.error();
        }
    }
    // Said before anything else: the next lock may leave the vault shut.
    std::string warning = "Le fichier du coffre a été modifié par un autre programme et n'a pas pu être réparé (" +
                          why +
                          ") : après le verrouillage, le mot de passe et la clé de récupération pourraient ne plus "
                          "l'ouvrir.";
    return {warning + " Rien n'a été effacé, l'original est conservé.", {now, "fail", warning, ""}, false};
}

bool is_vault_file_refusal(std::string_view text) {
    return text.starts_with("Le fichier du coffre a été modifié par un autre programme");
}

}  // namespace qm::items
