#include "store/kept_file.hpp"

#include <fmt/format.h>

#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "store/journal.hpp"

namespace qm::store {

namespace {

KeptVaultFile& kept_of(const Store& store) {
    if (!store.kept) store.kept = std::make_shared<KeptVaultFile>();
    return *store.kept;
}

// What the status may read without the file's lock; under it.
void publish(const Store& store, const KeptVaultFile& kept) {
    store.vault_kept.store(kept.open || kept.left.filled());
}

CryptoError put_back_failed(const CryptoError& why) {
    return CryptoError::other(fmt::format("{} ({})", kPutBackFailedText, why.text()));
}

// The open vault's journal with the put-back's entry, sealed at its place;
// none unless `journal` opens that vault's journal as it is kept (another
// key must not start a journal afresh).
std::optional<std::vector<std::uint8_t>> told_journal(const KeptVaultFile& kept, const JournalKey& journal) {
    if (!kept.open || journal.half != kept.half) return std::nullopt;
    auto payload = open_master_region(kept.copy.bytes(), journal.half, kJournalRegion, journal.master);
    if (!payload) return std::nullopt;
    const Entry entry{journal.clock.now_unix(), "security", std::string(kPutBackDetail), ""};
    auto text = appended_journal_text(std::move(payload), std::span(&entry, 1), journal.clock);
    if (!text) return std::nullopt;
    auto sealed = seal_master_region(journal.half, kJournalRegion, journal.master, std::move(*text));
    if (!sealed) return std::nullopt;
    return std::move(*sealed);
}

// The open vault is told of a put-back by its next journal write; before
// it opens, the vault the unlock under way opens is, when it opens.
void mark_untold(KeptVaultFile& kept) {
    const int half = kept.open ? kept.half : kept.unlocking;
    if (half == 0 || half == 1) kept.untold_of(half) = true;
}

// The journal is the open vault's.
bool opens_journal(const KeptVaultFile& kept, const JournalKey* journal) {
    return journal && kept.open && kept.half == journal->half && (journal->half == 0 || journal->half == 1);
}

bool tells_now(KeptVaultFile& kept, const JournalKey* journal) {
    return opens_journal(kept, journal) && kept.untold_of(journal->half);
}

// A write that failed because another program changed the file again
// right after it is a put-back that could not be made.
CryptoError write_failed(CryptoError why) {
    if (why.kind() == CryptoError::Kind::Other && why.text() == kChangedAfterWriteText) return put_back_failed(why);
    return why;
}

// Writes `copy` (the kept one, or with `splices`) at the name, with the
// journal's entry when it can be told now; a change by another program
// that landed right after the rename and was written over is a put-back
// too.
Result<void, CryptoError> write_copy(const Store& store, KeptVaultFile& kept, const JournalKey* journal,
                                     std::span<const VaultFileCopy::Splice> splices, bool put_back) {
    std::optional<std::vector<std::uint8_t>> told;
    if (put_back ? opens_journal(kept, journal) : tells_now(kept, journal)) told = told_journal(kept, *journal);
    std::vector<VaultFileCopy::Splice> all(splices.begin(), splices.end());
    if (told) all.push_back({region_start(kept.half, kJournalRegion), *told});
    auto written = kept.copy.replace_file(store.dir, all);
    if (!written) {
        CryptoError e = write_failed(std::move(written).error());
        return Err(put_back && !is_put_back_failure(e) ? put_back_failed(e) : std::move(e));
    }
    // Told now, or by a later write of the vault it belongs to: only a
    // put-back that was made.
    if (told) kept.untold_of(kept.half) = false;
    if ((put_back || *written > 0) && !told) mark_untold(kept);
    return {};
}

// The file at the name is still the one a lock could not replace: the same
// file, or the same bytes.
bool still_in_the_way(const Store& store, const FileInTheWay& was, const FileIdentity& now) {
    if (now.dev == was.dev && now.ino == was.ino) return true;
    return was.digest && vault_name_digest(store.dir) == was.digest;
}

// put_back_left_file under the file's lock.
Result<void, CryptoError> put_back_left(const Store& store, KeptVaultFile& kept) {
    if (!kept.left.filled()) return {};
    auto there = vault_name_identity(store.dir);
    if (!there) return Err(put_back_failed(there.error()));
    // Nothing at the name is no file of the user's either.
    const bool put =
        !*there || (kept.left_over && *kept.left_over && still_in_the_way(store, **kept.left_over, **there));
    if (put) {
        auto written = kept.left.replace_file(store.dir, {});
        if (!written) return Err(put_back_failed(write_failed(std::move(written).error())));
        kept.copy = std::move(kept.left);
        if (kept.left_half == 0 || kept.left_half == 1) kept.untold_of(kept.left_half) = true;
    }
    // Put back, or left for the user's file put there since the lock.
    kept.left = VaultFileCopy{};
    kept.left_half = -1;
    kept.left_over.reset();
    publish(store, kept);
    return {};
}

}  // namespace

Result<const VaultFileCopy*, CryptoError> vault_file_at_hand(const Store& store, const VaultFileLock&,
                                                             const JournalKey* journal) {
    KeptVaultFile& kept = kept_of(store);
    // Work that outlived a lock whose copy could not be put back: it builds
    // on that copy, put back first, as the next unlock would.
    if (!kept.open) {
        if (auto r = put_back_left(store, kept); !r) return Err(std::move(r).error());
    }
    if (kept.copy.current(store.dir)) {
        // Put back earlier by a write that could not tell the journal.
        if (tells_now(kept, journal)) (void)write_copy(store, kept, journal, {}, false);
        return &kept.copy;
    }
    if ((kept.open || kept.unlocking != KeptVaultFile::kNone) && kept.copy.filled()) {
        if (auto r = write_copy(store, kept, journal, {}, true); !r) return Err(std::move(r).error());
        return &kept.copy;
    }
    auto read = VaultFileCopy::read(store.dir);
    if (!read) return Err(std::move(read).error());
    kept.copy = std::move(read).value();
    return &kept.copy;
}

Result<void, CryptoError> write_vault_file(const Store& store, const VaultFileLock&,
                                           std::span<const VaultFileCopy::Splice> splices) {
    return write_copy(store, kept_of(store), nullptr, splices, false);
}

bool is_put_back_failure(const CryptoError& e) {
    return e.kind() == CryptoError::Kind::Other && e.text().starts_with(kPutBackFailedText);
}

Result<void, CryptoError> keep_vault_file(const Store& store, const JournalKey* journal) {
    auto held = lock_vault_file(store);
    if (!held) return Err(std::move(held).error());
    auto file = vault_file_at_hand(store, *held, journal);
    if (!file) return Err(std::move(file).error());
    return {};
}

bool vault_file_is_kept(const Store& store) {
    std::lock_guard lock(store.file_lock);
    return store.kept && store.kept->copy.current(store.dir);
}

void adopt_vault_file(const Store& store, VaultFileCopy&& read, int half) {
    std::lock_guard lock(store.file_lock);
    KeptVaultFile& kept = kept_of(store);
    // While a vault is open its own copy stands: a password checked again
    // reads whatever is at the name.
    if (kept.open || !read.filled()) return;
    kept.copy = std::move(read);
    kept.unlocking = half;
}

void let_go_of_unlock_file(const Store& store) {
    std::lock_guard lock(store.file_lock);
    if (!store.kept) return;
    KeptVaultFile& kept = *store.kept;
    if (kept.open || kept.unlocking == KeptVaultFile::kNone) return;
    kept.unlocking = KeptVaultFile::kNone;
    kept.copy = VaultFileCopy{};
}

void start_new_vault_file(const Store& store, const VaultFileLock&) {
    KeptVaultFile& kept = kept_of(store);
    if (kept.open) return;
    kept.copy = VaultFileCopy{};
    kept.unlocking = KeptVaultFile::kNone;
    kept.untold = {};
}

void open_kept_vault_file(const Store& store, int half) {
    std::lock_guard lock(store.file_lock);
    KeptVaultFile& kept = kept_of(store);
    // A vault made without an unlock's read (its set-up) reads the file at
    // its first use.
    if (!kept.copy.filled())
        if (auto read = VaultFileCopy::read(store.dir)) kept.copy = std::move(read).value();
    kept.open = true;
    kept.half = half;
    kept.unlocking = KeptVaultFile::kNone;
    kept.left = VaultFileCopy{};
    kept.left_half = -1;
    kept.left_over.reset();
    publish(store, kept);
}

void forget_kept_vault_file(const Store& store) {
    if (!store.kept) return;
    KeptVaultFile& kept = *store.kept;
    kept.copy = VaultFileCopy{};
    kept.unlocking = KeptVaultFile::kNone;
    kept.untold = {};
    kept.left = VaultFileCopy{};
    kept.left_half = -1;
    kept.left_over.reset();
    publish(store, kept);
}

void close_kept_vault_file(const Store& store) {
    auto held = lock_vault_file(store);
    // Without the writer's claim (another program writing, or a lock that
    // does not wait for it), nothing is written, and the copy is kept as
    // when the write fails.
    std::unique_lock lock(store.file_lock, std::defer_lock);
    if (!held) lock.lock();
    KeptVaultFile& kept = kept_of(store);
    // A put-back made here, without the key, is told when that vault opens
    // again in this run (mark_untold, the vault still open).
    if (kept.open && kept.copy.filled() && !kept.copy.current(store.dir)) {
        const bool written = held && write_copy(store, kept, nullptr, {}, true);
        if (!written) {
            // The lock locks all the same; the copy (sealed bytes only)
            // waits for the next unlock, with what stood in its place.
            auto there = vault_name_identity(store.dir);
            kept.left_over.reset();
            if (there && !*there) kept.left_over.emplace();
            if (there && *there)
                kept.left_over.emplace(FileInTheWay{(*there)->dev, (*there)->ino, vault_name_digest(store.dir)});
            kept.left_half = kept.half;
            kept.left = std::move(kept.copy);
        }
    }
    // An unlock under way stops here: its copy goes with it.
    if (!kept.open && kept.unlocking != KeptVaultFile::kNone) kept.copy = VaultFileCopy{};
    kept.open = false;
    kept.half = -1;
    kept.unlocking = KeptVaultFile::kNone;
    publish(store, kept);
}

Result<void, CryptoError> put_back_left_file(const Store& store) {
    {
        std::lock_guard lock(store.file_lock);
        if (!store.kept || !store.kept->left.filled()) return {};
    }
    auto held = lock_vault_file(store);
    if (!held) return Err(std::move(held).error());
    return put_back_left(store, kept_of(store));
}

Result<bool, CryptoError> keep_open_vault_file(const Store& store, const VaultFileLock& held,
                                               const JournalKey* journal) {
    if (!kept_of(store).open) return false;
    auto file = vault_file_at_hand(store, held, journal);
    if (!file) return Err(std::move(file).error());
    return true;
}

Result<bool, CryptoError> keep_open_vault_file(const Store& store, const JournalKey* journal) {
    {
        std::lock_guard lock(store.file_lock);
        if (!store.kept || !store.kept->open) return false;
    }
    auto held = lock_vault_file(store);
    if (!held) return Err(std::move(held).error());
    return keep_open_vault_file(store, *held, journal);
}

bool vault_file_exists(const Store& store) {
    // Open, or kept across a lock for the next unlock to put back.
    if (store.vault_kept.load()) return true;
    return vault_file_exists(store.dir);
}

}  // namespace qm::store
