/*
 * Moves an older multi-file vault into the single vault file. It takes the master key and the
 * pending password, and builds a new configuration with fresh slot, password and recovery
 * wrappings. It writes the half, the index and the journal into a private staging folder and reads
 * the finished file back. It then creates the vault file only where none exists. Only after that
 * are the older files wiped and the session switched, holding the new recovery key for display.
 * Any earlier failure clears the pending step and leaves the older files as they were.
 */
#include "auth/migrate.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <mutex>
#include <vector>

#include "common/file.hpp"
#include "app/app.hpp"
#include "app/app_state.hpp"
#include "auth/status.hpp"
#include "auth/unlock.hpp"
#include "common/test_point.hpp"
#include "crypto/encoding.hpp"
#include "crypto/seal.hpp"
#include "ops/names.hpp"
#include "ops/wipe.hpp"
#include "platform/random.hpp"
#include "store/atomic.hpp"
#include "store/legacy_files.hpp"
#include "store/paths.hpp"
#include "store/vault_file.hpp"
#include "vault/half.hpp"
#include "vault/keys.hpp"

namespace qm::auth {
namespace fs = std::filesystem;

namespace {

// Staging folders are this prefix plus 12 lower-case hexadecimal digits. is_staging_name accepts
// only that exact form, so the sweep touches nothing else.
constexpr std::string_view kStagingPrefix = ".vault-migration-";
constexpr std::string_view kLabelMigrationKey = "quillmere:migration:key";
constexpr std::size_t kStagingDigits = 12;

// Gives every migration failure the same French lead-in, followed by its reason.
std::string impossible(std::string_view why) {
    return fmt::format("Migration vers le magasin 0.4.0 impossible : {}", why);
}

bool is_staging_name(std::string_view name) {
    // The length is checked first: the prefix is 17 characters, so only a 29-character name can
    // qualify.
    if (name.size() != kStagingPrefix.size() + kStagingDigits || !name.starts_with(kStagingPrefix)) return false;
    for (char c : name.substr(kStagingPrefix.size()))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// A migration cut short leaves its staging folder behind: a copy of a vault
// that never took the older one's place.
void sweep_staging(const fs::path& data_dir) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(data_dir, ec)) {
        if (!is_staging_name(e.path().filename().native())) continue;
        struct stat st {};
        // lstat, not stat, so a link that carries a staging name is skipped rather than followed.
        // Only a real directory owned by the current user is removed.
        if (::lstat(e.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) continue;
        std::error_code ignored;
        fs::remove_all(e.path(), ignored);
    }
}

// Removes its folder on destruction, so every early return from migrate_to_store cleans up the
// staging copy. remove() clears path, so a second call does nothing.
struct StagingFolder {
    fs::path path;
    ~StagingFolder() { remove(); }
    void remove() {
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
        path.clear();
    }
};

// The older files go once the new vault is in place. A journal that could
// not be read at all is kept: nothing of it is in the new vault.
void wipe_older_files(const fs::path& data_dir, bool keep_journal) {
    // The configuration and the index always go; the journal goes too unless keep_journal is set.
    for (std::string_view name : {store::kLegacyConfigName, store::kLegacyIndexName, store::kLegacyJournalName}) {
        if (name == store::kLegacyJournalName && keep_journal) continue;
        const fs::path f = data_dir / std::string(name);
        std::error_code ec;
        // symlink_status, so a dangling link still counts as present and is wiped.
        if (fs::exists(fs::symlink_status(f, ec))) (void)ops::wipe_file(f);
    }
}

// Lets a caller step in before each named write. A hook error stops that step; with no hook the
// write goes ahead.
Status before(const MigrationWriteHook& hook, std::string_view step) {
    if (hook) return hook(step);
    return {};
}

// Keeps only the text of a crypto error, as the Status chain carries strings.
template <class T>
Status text_of(const Result<T, crypto::CryptoError>& r) {
    if (!r) return Err(r.error().text());
    return {};
}

// The whole new vault file, made in `staging` with the store's own writers:
// random bytes, then the half with its configuration, index and journal.
Result<std::vector<std::uint8_t>, std::string> build_vault_file(const store::Store& live, const fs::path& staging,
                                                                int half, const vault::VaultConfig& config,
                                                                const Key32& master,
                                                                const std::vector<store::IndexItem>& items,
                                                                const std::vector<store::Entry>& entries,
                                                                const MigrationWriteHook& hook) {
    // A store rooted in the staging folder but sharing the live blobs folder and derivation
    // parameters, so the store's own writers lay the file out as they would for the live one.
    const store::Store staged(staging, live.blobs_dir, live.kdf);
    const std::pair<std::string_view, std::function<Status()>> writes[] = {
        {"half", [&] { return text_of(vault::init_half(staged, half, config, master)); }},
        {"index", [&] { return text_of(store::save_index(staged, half, master, items)); }},
        {"journal", [&] { return text_of(store::save_journal(staged, half, master, entries)); }},
    };
    // The hook is asked before each write, in the fixed order half, index, journal. The first
    // refusal or write error stops the build.
    for (const auto& [name, write] : writes) {
        if (auto r = before(hook, name); !r) return Err(r.error());
        if (auto r = write(); !r) return Err(r.error());
    }
    // The finished file is read back whole into memory, so the staging folder can go before the
    // file is placed.
    auto file = store::read_vault_file(staging);
    if (!file) return Err(file.error().text());
    return std::move(file).value();
}

// Puts the new file in place without ever replacing one: a vault file of the
// right length that appeared meanwhile may hold a vault, and wins.
Status place_vault_file(const app::AppState& st, const std::vector<std::uint8_t>& file, std::int64_t now,
                        const MigrationWriteHook& hook) {
    // The vault file lock is held until this function returns, covering both the set-aside and the
    // creation.
    auto held = store::lock_vault_file(st.store);
    if (!held) return Err(held.error().text());
    if (auto r = before(hook, "set-aside"); !r) return r;
    if (auto aside = store::set_aside_damaged_vault_file(*held, st.store.dir, now); !aside)
        return Err(aside.error().text());
    if (auto r = before(hook, "place"); !r) return r;
    // create_atomic answers false rather than replace an existing file; that case becomes the
    // restart message below.
    auto created = store::create_atomic(store::vault_file_path(st.store.dir), file);
    if (!created) return Err(created.error().text());
    if (!*created) return Err(std::string("un fichier « vault.qmv » existe déjà ; redémarrez Quillmere pour l'ouvrir."));
    return {};
}

}  // namespace

Status migrate_to_store(app::App& app, const Key32& master, const MigrationWriteHook& before_write) {
    app::AppState& st = app.state();
    vault::VaultConfig config;
    std::optional<SecretString> password;
    {
        auto s = st.session.lock();
        if (!s->config) return Err(std::string("Aucun coffre."));
        config = *s->config;
        // The password is swapped out of the session, so whatever happens next no pending password
        // stays behind.
        password.swap(s->pending_password);
    }
    // Whatever stops the move, the older vault stays as it was, and the
    // unlock starts again from its first step.
    auto fail = [&](std::string why) -> Status {
        st.session.lock()->pending_step.clear();
        return Err(std::move(why));
    };
    // Rewrapping under the master password needs its plain text; without it the move stops and the
    // unlock starts over.
    if (!password) return fail(kMigrationNeedsPasswordText);

    // An item list that exists but does not read would be lost with the
    // wipe of the older files: the move stops instead.
    auto items = store::read_legacy_index(st.data_dir, master);
    // An unreadable item list stops the move here, before anything is written, because the wipe
    // would otherwise lose it.
    if (!items) return fail(impossible(fmt::format("« index.qmi » illisible ({})", items.error().text())));
    // The journal read never stops the move. An unreadable journal is flagged instead, so its file
    // survives the wipe.
    store::LegacyJournal journal = store::read_legacy_journal(st.data_dir, master, config.log_priv_wrapped);

    // The new record takes the live store's derivation parameters and drops any PIN.
    config.kdf = st.store.kdf;
    config.pin.reset();
    // A fresh random slot key, sealed under the master key, goes into the new slot info alongside
    // two random envelopes.
    const Key32 slot = crypto::random_key();
    config.slot = vault::SlotInfo{crypto::base64_encode(crypto::seal(master, slot.span(), vault::kLabelSlotKey)),
                                  crypto::random_envelope(), crypto::random_envelope(), std::nullopt, std::nullopt};
    if (auto r = vault::set_master_password(config, master, password->view()); !r)
        return fail(impossible(r.error().text()));
    auto recovery = vault::set_recovery_key(config, master);
    if (!recovery) return fail(impossible(recovery.error().text()));
    // The recovery key is also sealed under the master key with its own label, so
    // restore_migration_notice can reopen it after a later unlock.
    config.migration_key_wrapped =
        crypto::base64_encode(crypto::seal(master, recovery.value().bytes(), kLabelMigrationKey));

    // One random byte; its low bit picks half 0 or 1.
    std::uint8_t pick = 0;
    platform::random_bytes(&pick, 1);
    const int half = pick & 1;

    // Each item's blob is emptied, and a missing original path is rebuilt from its .qmre path.
    for (auto& item : *items) {
        item.blob.clear();
        if (item.original_path.empty()) item.original_path = ops::original_path_from_qmre(item.qmre_path);
    }
    const std::int64_t now = unix_now(app.clock());
    // The migration records itself in the journal it is about to write, with the item count, for
    // example "(3 élément(s) à importer)".
    journal.entries.push_back(store::Entry{
        now, "security",
        fmt::format("Mise à jour 0.4.0 : coffre migré vers le magasin interne ({} élément(s) à importer)",
                    items->size()),
        kMethodPassword});

    // Leftovers of earlier interrupted runs are swept before a new staging folder is made.
    sweep_staging(st.data_dir);
    StagingFolder staging;
    if (auto r = before(before_write, "staging"); !r) return fail(impossible(r.error()));
    staging.path = st.data_dir / (std::string(kStagingPrefix) + crypto::random_hex(kStagingDigits / 2));
    if (auto r = store::ensure_private_dir(staging.path); !r) return fail(impossible(r.error()));
    auto file = build_vault_file(st.store, staging.path, half, config, master, *items, journal.entries, before_write);
    if (!file) return fail(impossible(file.error()));
    // From here the new file exists only in memory until it is placed.
    staging.remove();
    test_point::reach("migrate.built");
    // Creation never replaces a file, so a failure here leaves the older files and any existing
    // vault file as they were.
    if (auto placed = place_vault_file(st, *file, now, before_write); !placed) return fail(impossible(placed.error()));
    test_point::reach("migrate.placed");

    // The wipe comes only after placement. A stop between the two leaves both on disk, and
    // finish_interrupted_move wipes the older files after a later unlock.
    wipe_older_files(st.data_dir, journal.unreadable);
    test_point::reach("migrate.wiped");

    {
        auto s = st.session.lock();
        // With legacy false, a later lock_session drops this config and half, as it does for any
        // vault file.
        s->legacy = false;
        s->config = std::move(config);
        s->store_half = half;
        // The new recovery key is held with the notice flag set, so it can be shown to the owner.
        s->pending_recovery = std::move(recovery).value();
        s->migration_notice = true;
    }
    return {};
}

// Reopens the recovery key sealed during migration and raises the notice again. Any absent,
// undecodable or unopenable piece just leaves no notice.
void restore_migration_notice(app::Session& s, const Key32& session_key) {
    if (!s.config || !s.config->migration_key_wrapped) return;
    auto sealed = crypto::base64_decode(*s.config->migration_key_wrapped);
    if (!sealed) return;
    auto text = crypto::open_sealed(session_key, *sealed, kLabelMigrationKey);
    if (!text) return;
    s.pending_recovery = SecretString(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
    s.migration_notice = true;
}

std::string legacy_cost_refused_text(const fs::path& data_dir) {
    const fs::path record = data_dir / std::string(store::kLegacyConfigName);
    // The paths are converted lossily to UTF-8, so any byte path can appear in the French text.
    return std::string(kLegacyCostRefusedText) + " Pour créer un nouveau coffre, quittez Quillmere, déplacez « " +
           ops::lossy_utf8(record.native()) + " » hors du dossier « " + ops::lossy_utf8(data_dir.native()) +
           " » (gardez-le : rien d'autre ne décrit ce coffre), puis relancez Quillmere. Les éléments de l'ancien "
           "coffre restent chiffrés dans leurs fichiers .qmre.";
}

LegacyRecord read_legacy_vault(const fs::path& data_dir) {
    // Once a vault file exists, the older record is ignored even if it is still on disk.
    if (store::vault_file_exists(data_dir)) return {};
    auto text = read_whole_file(data_dir / std::string(store::kLegacyConfigName), store::kLegacyConfigMaxBytes);
    if (!text) return {};
    auto cfg = vault::read_vault_config(*text);
    if (!cfg) {
        // Only a refusal of a derivation cost above the ceiling is reported. Any other read error
        // counts as no record.
        if (cfg.error().find(vault::kAboveCeilingRefusal) == std::string::npos) return {};
        return {std::nullopt, legacy_cost_refused_text(data_dir)};
    }
    return {std::move(cfg).value(), std::nullopt};
}

void finish_interrupted_move(app::App& app) {
    app::AppState& st = app.state();
    const fs::path record_path = st.data_dir / std::string(store::kLegacyConfigName);
    std::error_code ec;
    // Nothing to finish once the older record is gone.
    if (!fs::exists(fs::symlink_status(record_path, ec))) return;
    auto open = app::require_unlocked(st);
    if (!open) return;
    std::string vault_id;
    {
        auto s = st.session.lock();
        if (!s->config) return;
        vault_id = s->config->vault_id;
    }
    const auto text = read_whole_file(record_path, store::kLegacyConfigMaxBytes);
    if (!text) return;
    auto record = vault::read_vault_config(*text);
    // Another vault's record is not ours to remove.
    if (!record || record->vault_id != vault_id) return;
    // The journal is read again to decide, as the migration did, whether its file must be kept.
    const bool unreadable =
        store::read_legacy_journal(st.data_dir, open->key, record->log_priv_wrapped).unreadable;
    wipe_older_files(st.data_dir, unreadable);
}

}  // namespace qm::auth
