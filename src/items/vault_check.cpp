#include "items/vault_check.hpp"

#include <mutex>
#include <string>
#include <unordered_set>

#include "app/app_state.hpp"
#include "app/save_config.hpp"
#include "store/lock_file.hpp"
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

Result<std::vector<bool>, std::string> blobs_still_named(app::AppState& state, store::LoadedIndex& index, int half,
                                                         const Key32& key, std::span<const std::string> blobs) {
    auto unreadable = [](const crypto::CryptoError& e) {
        return Err("Index illisible (" + e.text() + ") : l'original est conservé, rien n'a été effacé.");
    };
    {
        std::lock_guard store_lock(state.store_lock);
        auto held = store::lock_vault_file(state.store);
        if (!held) return unreadable(held.error());
        // The file this program last wrote is only looked at, not read.
        if (auto r = store::refresh_index(index, state.store.dir, half, key); !r) return unreadable(r.error());
    }
    std::unordered_set<std::string_view> named;
    for (const auto& item : index.items)
        if (!item.blob.empty()) named.insert(item.blob);
    std::vector<bool> out;
    out.reserve(blobs.size());
    for (const auto& b : blobs) out.push_back(named.contains(b));
    return out;
}

}  // namespace qm::items
