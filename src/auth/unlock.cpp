#include "auth/unlock.hpp"

#include <filesystem>
#include <functional>
#include <mutex>
#include <system_error>

#include "app/app.hpp"
#include "app/app_state.hpp"
#include "auth/attempts.hpp"
#include "auth/guarded_attempt.hpp"
#include "auth/legacy.hpp"
#include "auth/lock.hpp"
#include "auth/status.hpp"
#include "store/kept_file.hpp"
#include "store/vault_file.hpp"
#include "vault/config.hpp"

namespace qm::auth {

std::uint64_t unlock_begins(app::App& app) { return app.state().locks.load(); }

Status load_opened_config(app::App& app, OpenedHalf opened, std::optional<std::uint64_t> locks) {
    app::AppState& st = app.state();
    auto guard = st.session.lock();
    app::Session& s = *guard;
    if (locks && st.locks.load() != *locks) {
        store::let_go_of_unlock_file(st.store);
        return Err{std::string(kLockedDuringUnlockText)};
    }
    s.config = std::move(opened.config);
    s.store_half = opened.half;
    if (s.session_key) s.session_key->wipe();
    s.session_key.reset();
    // A set-up begun under the previous vault would write beside this one.
    clear_pending_setup(s);
    ++s.epoch;
    return {};
}

namespace {

constexpr const char* kWrongPasswordText = "Mot de passe incorrect.";

// Only a missing file means there is no vault; one of the wrong size or
// that cannot be read is answered with its own error, so that a damaged
// vault never looks like an invitation to create a new one.
bool vault_file_present(const std::filesystem::path& dir) {
    std::error_code ec;
    return std::filesystem::exists(store::vault_file_path(dir), ec) && !ec;
}

// The older single-file vault: its own key derivation, and the password kept
// for its move into the vault file when the unlock completes.
app::CommandResult unlock_legacy(app::App& app, const vault::VaultConfig& record, const SecretString& password,
                                 std::uint64_t locks) {
    app::AppState& st = app.state();
    auto opened = guarded_attempt<LegacyOpened>(app, kMethodPassword, kWrongPasswordText, [&] {
        return app.runtime().blocking([&] { return open_legacy_with_password(record, password, app.clock()); });
    });
    if (!opened) return Err{std::move(opened).error()};
    {
        auto guard = st.session.lock();
        app::Session& s = *guard;
        if (st.locks.load() != locks) return Err{std::string(kLockedDuringUnlockText)};
        if (opened->replacement) {
            // The record on disk and the one in memory change together or not at all.
            if (auto saved = vault::save_vault_json(st.data_dir, *opened->replacement); !saved)
                return Err{saved.error()};
            s.config = std::move(*opened->replacement);
        }
        s.pending_password = password;
        ++s.epoch;
    }
    KnowledgeResult result{false, opened->key, locks};
    if (auto done = finish_knowledge_step(app, std::move(result), kMethodPassword); !done) return Err{done.error()};
    return status(app).to_json();
}

}  // namespace

app::CommandResult unlock(app::App& app, const SecretString& password) {
    app::AppState& st = app.state();

    // Whatever vault the password opens, nothing of the open session (its
    // pending set-up, its read-only copies) may carry over to it.
    if (st.session.lock()->session_key) lock_session(app, kRelockReason);
    const std::uint64_t locks = unlock_begins(app);

    std::optional<vault::VaultConfig> record;
    {
        auto s = st.session.lock();
        if (s->legacy_refusal) return Err{*s->legacy_refusal};
        if (s->legacy && s->config) record = *s->config;
    }
    if (record) return unlock_legacy(app, *record, password, locks);

    auto opened = guarded_attempt<OpenedHalf>(app, kMethodPassword, kWrongPasswordText,
                                              [&]() -> Result<std::optional<OpenedHalf>, std::string> {
        // A copy a lock could not put back goes back before the file is looked at.
        if (auto r = store::put_back_left_file(st.store); !r) return Err<std::string>{r.error().text()};
        if (!vault_file_present(st.store.dir)) return Err<std::string>{"Aucun coffre."};
        return open_store_with_password(app.runtime(), st.store, password);
    });
    if (!opened) return Err{std::move(opened).error()};
    KnowledgeResult result{false, opened->key, locks};
    if (auto loaded = load_opened_config(app, std::move(*opened), locks); !loaded) return Err{loaded.error()};
    if (auto done = finish_knowledge_step(app, std::move(result), kMethodPassword); !done) return Err{done.error()};
    return status(app).to_json();
}

}  // namespace qm::auth
