#include "auth/unlock.hpp"

#include <filesystem>
#include <functional>
#include <mutex>
#include <system_error>

#include "app/app.hpp"
#include "app/app_state.hpp"
#include "auth/legacy.hpp"
#include "auth/lock.hpp"
#include "auth/status.hpp"
#include "features/attempts.hpp"
#include "store/vault_file.hpp"
#include "vault/config.hpp"

namespace qm::auth {

void load_opened_config(lib::App& app, OpenedHalf opened) {
    AppState& st = app.state();
    auto guard = st.session.lock();
    Session& s = *guard;
    s.config = std::move(opened.config);
    s.store_half = opened.half;
    if (s.session_key) s.session_key->wipe();
    s.session_key.reset();
    // A set-up begun under the previous vault would write beside this one.
    clear_pending_setup(s);
    ++s.epoch;
}

namespace {

// Only a missing file means there is no vault; one of the wrong size or
// that cannot be read is answered with its own error, so that a damaged
// vault never looks like an invitation to create a new one.
bool vault_file_present(const std::filesystem::path& dir) {
    std::error_code ec;
    return std::filesystem::exists(store::vault_file_path(dir), ec) && !ec;
}

// One attempt at a time from the lock-out check to the record of its
// outcome, so that parallel guesses cannot slip past the lock-out. `open`
// answers an error (no attempt counted), no match, or what opened.
template <class T>
Result<T, std::string> password_attempt(lib::App& app,
                                        const std::function<Result<std::optional<T>, std::string>()>& open) {
    std::unique_lock gate(app.unlock_gate());
    if (auto lo = check_lockout(app); !lo) return Err{lo.error()};
    auto found = open();
    if (!found) return Err{std::move(found).error()};
    if (!*found) {
        features::record_unlock_attempt(app, false, kMethodPassword);
        return Err<std::string>{"Mot de passe incorrect."};
    }
    features::record_unlock_attempt(app, true, kMethodPassword);
    return std::move(**found);
}

// The older single-file vault: its own key derivation, and the password kept
// for its move into the vault file when the unlock completes.
lib::CommandResult unlock_legacy(lib::App& app, const vault::VaultConfig& record, const SecretString& password) {
    AppState& st = app.state();
    auto opened = password_attempt<LegacyOpened>(app, [&] {
        return app.runtime().blocking([&] { return open_legacy_with_password(record, password); });
    });
    if (!opened) return Err{std::move(opened).error()};
    {
        auto guard = st.session.lock();
        Session& s = *guard;
        if (opened->replacement) {
            // The record on disk and the one in memory change together or not at all.
            if (auto saved = vault::save_vault_json(st.data_dir, *opened->replacement); !saved)
                return Err{saved.error()};
            s.config = std::move(*opened->replacement);
        }
        s.pending_password = password;
        ++s.epoch;
    }
    KnowledgeResult result{false, opened->key};
    if (auto done = finish_knowledge_step(app, std::move(result), kMethodPassword); !done) return Err{done.error()};
    return status(app).to_json();
}

}  // namespace

lib::CommandResult unlock(lib::App& app, const SecretString& password) {
    AppState& st = app.state();

    // Whatever vault the password opens, nothing of the open session (its
    // pending set-up, its read-only copies) may carry over to it.
    if (st.session.lock()->session_key) lock_session(app, kRelockReason);

    std::optional<vault::VaultConfig> record;
    {
        auto s = st.session.lock();
        if (s->legacy && s->config) record = *s->config;
    }
    if (record) return unlock_legacy(app, *record, password);

    auto opened = password_attempt<OpenedHalf>(app, [&]() -> Result<std::optional<OpenedHalf>, std::string> {
        if (!vault_file_present(st.store.dir)) return Err<std::string>{"Aucun coffre."};
        return open_store_with_password(app.runtime(), st.store, password);
    });
    if (!opened) return Err{std::move(opened).error()};
    KnowledgeResult result{false, opened->key};
    load_opened_config(app, std::move(*opened));
    if (auto done = finish_knowledge_step(app, std::move(result), kMethodPassword); !done) return Err{done.error()};
    return status(app).to_json();
}

}  // namespace qm::auth
