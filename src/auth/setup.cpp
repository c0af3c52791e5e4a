#include "auth/setup.hpp"

#include <sodium.h>

#include <mutex>

#include "app/app.hpp"
#include "app/app_state.hpp"
#include "auth/lock.hpp"
#include "auth/status.hpp"
#include "platform/random.hpp"
#include "store/kept_file.hpp"
#include "store/journal.hpp"
#include "store/vault_file.hpp"
#include "vault/half.hpp"
#include "vault/journal_key.hpp"
#include "vault/keys.hpp"
#include "vault/secret_rules.hpp"

namespace qm::auth {

namespace {

constexpr const char* kVaultExistsText = "Un coffre existe déjà.";
constexpr const char* kBadRecoveryText = "Clé de récupération invalide.";
constexpr const char* kNoSetupText = "Aucune initialisation en cours.";

// A first vault goes only where no vault is; the caller holds the main lock.
bool vault_exists(const app::AppState& st, const app::Session& s) {
    return s.legacy || s.legacy_refusal || store::vault_file_exists(st.store);
}

std::string crypto_text(const crypto::CryptoError& e) { return e.text(); }

}  // namespace

app::CommandResult setup_begin(app::App& app, const SecretString& password, bool second) {
    if (auto rules = vault::check_password_rules(password.view()); !rules) return Err{rules.error()};
    app::AppState& st = app.state();
    std::optional<vault::VaultConfig> open_copy;
    std::uint64_t epoch = 0;
    if (second) {
        auto open = app::require_unlocked(st);
        if (!open) return Err{std::move(open).error()};
        auto guard = st.session.lock();
        const app::Session& s = *guard;
        if (!s.config) return Err<std::string>{"Aucun coffre."};
        if (s.config->second_vault_note) return Err<std::string>{kSecondVaultNotedText};
        open_copy = *s.config;
        epoch = s.epoch;
    } else {
        auto s = st.session.lock();
        if (s->legacy_refusal) return Err{*s->legacy_refusal};
        if (vault_exists(st, *s)) return Err<std::string>{kVaultExistsText};
    }

    auto prepared = app.runtime().blocking([&] {
        return prepare_vault_setup(st.store.kdf, open_copy ? &*open_copy : nullptr, password, app.clock());
    });
    open_copy.reset();
    if (!prepared) return Err{std::move(prepared).error()};
    if (!*prepared) return Err{prepared->error()};

    auto guard = st.session.lock();
    app::Session& s = *guard;
    // The password was checked against the vault that was open when the
    // command began; if another one is open now, that check says nothing.
    if (second && (s.epoch != epoch || !s.session_key))
        return Err<std::string>{"Coffre verrouillé : déverrouillez Quillmere d'abord."};
    // A first vault made meanwhile (a set-up confirmed while this one was
    // preparing) must not be written over by this one.
    if (!second && vault_exists(st, s)) return Err<std::string>{kVaultExistsText};
    clear_pending_setup(s);
    PreparedVault& p = prepared->value();
    nlohmann::ordered_json answer = std::string(p.recovery_key.view());
    s.pending_setup =
        app::PendingSetup{std::move(p.config), std::move(p.recovery_key), std::move(p.master_key), second, s.epoch};
    return answer;
}

app::CommandResult setup_confirm(app::App& app, const SecretString& recovery, const std::optional<SecretString>& pin,
                                 bool remember) {
    app::AppState& st = app.state();
    auto guard = st.session.lock();
    app::Session& s = *guard;

    auto typed = vault::parse_recovery_key(recovery.view());
    if (!typed) return Err<std::string>{kBadRecoveryText};
    if (!s.pending_setup) return Err<std::string>{kNoSetupText};
    app::PendingSetup setup = std::move(*s.pending_setup);
    s.pending_setup.reset();
    // Begun under another session (a lock or an unlock came between): its
    // half was chosen for a vault that may no longer be the open one.
    if (setup.epoch != s.epoch) return Err<std::string>{kNoSetupText};
    auto put_back = [&](std::string text) -> app::CommandResult {
        s.pending_setup = std::move(setup);
        return Err{std::move(text)};
    };
    auto expected = vault::parse_recovery_key(setup.recovery_key.view());
    if (!expected) return put_back(kBadRecoveryText);
    if (sodium_memcmp(typed->data(), expected->data(), typed->size()) != 0)
        return put_back("La clé saisie ne correspond pas. Vérifiez chaque groupe de caractères.");

    // Born with its journal key pair, so its first unlock has no reason to
    // rewrite the vault file.
    vault::ensure_journal_keypair(setup.config, setup.master_key);
    const std::int64_t now = unix_now(app.clock());
    const store::Entry created{now, "security", "Coffre créé", "mot de passe"};

    if (!setup.second) {
        if (vault_exists(st, s)) return Err<std::string>{kVaultExistsText};
        // A vault file of the wrong length holds nobody's vault we can read,
        // but it may be someone's: keep it aside rather than write over it.
        {
            auto held = store::lock_vault_file(st.store);
            if (!held) return Err{crypto_text(held.error())};
            if (auto aside = store::set_aside_damaged_vault_file(*held, st.store.dir, now); !aside)
                return Err{crypto_text(aside.error())};
            // Nothing of an unlock of the vault that was there goes on: not
            // its file, nor its steps.
            store::start_new_vault_file(st.store, *held);
        }
        s.pending_step.clear();
        s.recovery_unlock = false;
        s.pending_new_password.reset();
        std::uint8_t coin = 0;
        platform::random_bytes(&coin, 1);
        const int half = coin & 1;
        if (auto r = store::init_store(st.store); !r) return Err{crypto_text(r.error())};
        if (auto r = vault::init_half(st.store, half, setup.config, setup.master_key); !r)
            return Err{crypto_text(r.error())};
        (void)store::save_journal(st.store, half, setup.master_key, std::span<const store::Entry>(&created, 1));
        s.config = std::move(setup.config);
        s.store_half = half;
        if (s.session_key) s.session_key->wipe();
        s.session_key = setup.master_key;
        store::open_kept_vault_file(st.store, half);
        ++s.epoch;
        return nlohmann::ordered_json(nullptr);
    }

    if (!s.store_half || !s.session_key) return Err<std::string>{"Coffre verrouillé."};
    if (pin && !pin->empty()) {
        if (auto rules = vault::check_pin_rules(pin->view()); !rules) return Err{rules.error()};
        if (!s.config) return Err<std::string>{"Aucun coffre."};
        if (s.config->pin && pin_opens_vault(*s.config->pin, *s.session_key, pin->view(), st.store.kdf))
            return put_back("Choisissez un code PIN différent de celui de ce coffre.");
        auto knowledge = vault::knowledge_key(setup.config, setup.master_key);
        if (!knowledge) return Err{crypto_text(knowledge.error())};
        auto made = vault::make_pin_data(st.store.kdf, setup.master_key, *knowledge, pin->view(),
                                         setup.config.settings.pin_window_hours, app.clock());
        if (!made) return Err{crypto_text(made.error())};
        setup.config.pin = std::move(made).value();
        if (auto r = vault::update_pin_slot(setup.config, setup.master_key); !r) return Err{crypto_text(r.error())};
    }
    const int target = 1 - *s.store_half;
    if (auto r = vault::init_half(st.store, target, setup.config, setup.master_key); !r)
        return Err{crypto_text(r.error())};
    (void)store::save_journal(st.store, target, setup.master_key, std::span<const store::Entry>(&created, 1));
    if (remember) {
        if (!s.config) return Err<std::string>{"Aucun coffre."};
        vault::VaultConfig noted = *s.config;
        noted.second_vault_note = now;
        if (auto saved = save_and_install(st, s, std::move(noted)); !saved) return Err{saved.error()};
    }
    return nlohmann::ordered_json(nullptr);
}

app::CommandResult setup_cancel(app::App& app) {
    app::AppState& st = app.state();
    auto s = st.session.lock();
    clear_pending_setup(*s);
    s->pending_totp_secret.reset();
    return nlohmann::ordered_json(nullptr);
}

}  // namespace qm::auth
