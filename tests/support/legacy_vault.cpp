/*
 * Builds, on disk, a vault in its older layout for tests: a configuration with password, recovery
 * key, journal key pair and, on request, the older presence wrapping, saved to the data folder;
 * three protected items beside the user's files; a sealed index; and a journal of sealed lines.
 * write_legacy_vault runs the helpers in order, since the journal keys must be in the
 * configuration before it is saved. It returns the master key, recovery text, items, readable
 * entries and contents so a test can check what is read back. Any failing step throws
 * std::runtime_error.
 */
#include "support/legacy_vault.hpp"

#include <fstream>
#include <stdexcept>

#include "crypto/encoding.hpp"
#include "crypto/kdf_params.hpp"
#include "crypto/seal.hpp"
#include "ops/archive.hpp"
#include "items/blob.hpp"
#include "store/legacy_files.hpp"
#include "store/user_bound.hpp"
#include "vault/keys.hpp"
#include "vault/presence_layer.hpp"

namespace qm::test {
namespace fs = std::filesystem;

namespace {

// Creates missing parent folders and truncates any existing file; a failed open also leaves the
// stream failed, so the single check after the write reports both.
void write_bytes(const fs::path& p, std::span<const std::uint8_t> bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + p.string());
}

void write_text(const fs::path& p, std::string_view text) {
    write_bytes(p, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The folder is packed from a scratch copy, which is then removed.
std::uint64_t write_folder_qmre(const fs::path& at, const Key32& master, const fs::path& scratch,
                                crypto::Metadata meta) {
    // The scratch folder is named like the item and holds two files, one of them in a subfolder.
    const fs::path folder = scratch / meta.name;
    write_text(folder / "a.jpg", "image A");
    write_text(folder / "sous" / "b.txt", "texte B, un peu plus long");
    // The folder's size is the sum of its file contents: "image A" is 7 bytes and the second text
    // 25, so 32.
    meta.size = 7 + 25;
    meta.file_count = 2;
    // The packed folder streams straight into the protected file's sink; a packing error is
    // returned so that write_protected_temp reports it.
    auto r = items::write_protected_temp(at, master, meta, [&](ops::ByteSink& s) -> ops::CryptoStatus {
        auto packed = ops::pack_folder(ops::PackInput{folder, {}, nullptr, meta.size}, s);
        if (!packed) return Err(std::move(packed).error());
        return std::monostate{};
    });
    // The scratch copy is removed before the result is checked, so it is gone on failure as well.
    fs::remove_all(scratch);
    if (!r) throw std::runtime_error(r.error().text());
    return meta.size;
}

}  // namespace

void write_file_qmre(const fs::path& at, const Key32& master, const crypto::Metadata& meta, const std::string& content) {
    fs::create_directories(at.parent_path());
    // The content goes through the sink in one write; an I/O failure is mapped to the crypto error
    // type the callback returns.
    auto r = items::write_protected_temp(at, master, meta, [&](ops::ByteSink& s) -> ops::CryptoStatus {
        if (auto w = s.write(bytes_of(content)); !w) return Err(crypto::map_io_error(w.error()));
        return std::monostate{};
    });
    if (!r) throw std::runtime_error(r.error().text());
}

JournalKeys add_journal_keys(vault::VaultConfig& config, const Key32& master) {
    // The private key is fresh and random, and its X25519 public half is stored as plain base64.
    // The private half is stored only sealed under `master` with the journal-private label, so
    // reading the journal needs the master key.
    JournalKeys k;
    k.private_key = crypto::random_key();
    k.public_key = crypto::x25519_public(k.private_key);
    config.log_pub = crypto::base64_encode(k.public_key);
    config.log_priv_wrapped =
        crypto::base64_encode(crypto::seal(master, k.private_key.span(), crypto::kLabelJournalPrivate));
    return k;
}

std::vector<std::uint8_t> seal_legacy_index(const Key32& master, const std::vector<store::IndexItem>& items) {
    // Serializes the items in compact record form and seals those bytes under `master` with the
    // legacy index label.
    return crypto::seal(master, bytes_of(record::to_compact(items)), store::kLabelLegacyIndex);
}

std::string legacy_journal_line(const crypto::PublicKey32& recipient, const store::Entry& entry) {
    // Each line is a sealed box to `recipient` of the entry's compact record, base64-encoded.
    return crypto::base64_encode(
        crypto::seal_journal_box(recipient, bytes_of(record::to_compact(entry)), store::kLabelLegacyJournalEntry).value());
}

LegacyVault write_legacy_vault(const fs::path& data_dir, const fs::path& home, std::string_view password,
                               const LegacyVaultOptions& options) {
    LegacyVault v;
    v.master = crypto::random_key();
    v.config.vault_id = crypto::random_hex(16);
    v.config.kdf = crypto::kTestKdf;
    // Times are in seconds: the vault is created 90 days (90 × 86,400 s) before `now`.
    v.config.created_at = options.now - 90 * 86'400;
    if (auto r = vault::set_master_password(v.config, v.master, password); !r)
        throw std::runtime_error(r.error().text());
    auto recovery = vault::set_recovery_key(v.config, v.master);
    if (!recovery) throw std::runtime_error(recovery.error().text());
    v.recovery_text = std::string(recovery->view());
    // The journal keys, like the password and recovery key, must be in `v.config` before the save
    // below.
    const JournalKeys journal_keys = add_journal_keys(v.config, v.master);
    if (options.older_presence) {
        // For the older presence wrapping, the master key is sealed under a random KEK with the
        // older presence label, and the KEK is protected by the user-bound store; a failing
        // binding throws its text.
        const Key32 kek = crypto::random_key();
        auto protected_kek = store::bind_to_user(kek.span());
        if (!protected_kek) throw std::runtime_error(protected_kek.error());
        v.config.presence_enabled = true;
        v.config.presence_kek_user_bound = *protected_kek;
        v.config.presence_wrapped = crypto::base64_encode(crypto::seal(kek, v.master.span(), vault::kLabelMasterPresenceOld));
    }
    // Saved before any item is written, so a failure here leaves no protected files in `home`.
    if (auto saved = vault::save_vault_json(data_dir, v.config); !saved) throw std::runtime_error(saved.error());

    // Items are protected 30 days before `now`, one second apart in index order (notes, Photos,
    // budget); the notes and Photos also carry an earlier optional time, 100 and 50 s before, and
    // the budget none.
    const std::int64_t protected_at = options.now - 30 * 86'400;
    const fs::path notes = home / "notes.txt.qmre";
    const fs::path photos = home / "Photos.qmre";
    const fs::path budget = home / "Archives" / "budget 2023.ods.qmre";
    const std::string notes_text = "liste de courses\nlait, pain";
    // 70,000 'b' characters plus 13 more, 70,013 bytes in all.
    const std::string budget_text = std::string(70'000, 'b') + "fin du budget";
    write_file_qmre(
        notes, v.master,
        crypto::Metadata{"notes.txt", crypto::ItemKind::File, notes_text.size(), protected_at - 100, protected_at, 1},
        notes_text);
    // The folder's recorded size comes back from the writer, which computes it from the scratch
    // files.
    const std::uint64_t photos_size = write_folder_qmre(
        photos, v.master, home / ".fixture-scratch",
        crypto::Metadata{"Photos", crypto::ItemKind::Folder, 0, protected_at - 50, protected_at + 1, 0});
    write_file_qmre(budget, v.master,
                    crypto::Metadata{"budget 2023.ods", crypto::ItemKind::File, budget_text.size(), std::nullopt,
                                     protected_at + 2, 1},
                    budget_text);
    v.qmre_files = {notes, photos, budget};
    v.contents = {notes_text, "", budget_text};
    // The notes entry has an empty original path, while Photos and the budget point at where the
    // plain item lived; sizes and times repeat those in each file's metadata.
    v.items = {
        store::IndexItem{"a1a1a1a1a1a1a1a1", "", notes.string(), "", "notes.txt", crypto::ItemKind::File,
                         notes_text.size(), 1, protected_at, protected_at - 100},
        store::IndexItem{"b2b2b2b2b2b2b2b2", "", photos.string(), (home / "Photos").string(), "Photos",
                         crypto::ItemKind::Folder, photos_size, 2, protected_at + 1, protected_at - 50},
        store::IndexItem{"c3c3c3c3c3c3c3c3", "", budget.string(), (home / "Archives" / "budget 2023.ods").string(),
                         "budget 2023.ods", crypto::ItemKind::File, budget_text.size(), 1, protected_at + 2,
                         std::nullopt},
    };
    if (options.index) write_bytes(data_dir / std::string(store::kLegacyIndexName), seal_legacy_index(v.master, v.items));

    if (options.journal) {
        // Only these three are the readable entries, dated 2 h, 1 h and 30 min before `now`.
        v.entries = {
            store::Entry{options.now - 7'200, "unlock", "Coffre déverrouillé", "mot de passe"},
            store::Entry{options.now - 3'600, "protect", "Protégé : notes.txt", ""},
            store::Entry{options.now - 1'800, "fail", "Échec de déverrouillage (mot de passe), tentative n° 1", ""},
        };
        std::string text = legacy_journal_line(journal_keys.public_key, v.entries[0]) + "\n";
        // The second line is indented and ends with a space, a CRLF and an empty line, so a reader
        // of the file meets surrounding whitespace and blank lines.
        text += "  " + legacy_journal_line(journal_keys.public_key, v.entries[1]) + " \r\n\n";
        if (options.damaged_journal_line) {
            std::string damaged = legacy_journal_line(
                journal_keys.public_key, store::Entry{options.now - 2'000, "lock", "Verrouillé (manuel)", "manuel"});
            // Changing one base64 character at position 60 (A becomes B, anything else becomes A)
            // damages this sealed line. It is dated between the second and third entries and is
            // left out of `entries`.
            damaged[60] = damaged[60] == 'A' ? 'B' : 'A';
            text += damaged + "\n";
        }
        text += legacy_journal_line(journal_keys.public_key, v.entries[2]) + "\n";
        // Every line is sealed to the journal public key, the same one stored as logPub in the
        // configuration.
        write_text(data_dir / std::string(store::kLegacyJournalName), text);
    }
    return v;
}

}  // namespace qm::test
