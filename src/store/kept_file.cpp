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

// Writes the kept copy at the name, with the journal's entry when it can
// be told now.
Result<void, CryptoError> write_kept(const Store& store, KeptVaultFile& kept, const JournalKey* journal, bool put_back) {
    std::optional<std::vector<std::uint8_t>> told;
    if (journal) told = told_journal(kept, *journal);
    std::vector<VaultFileCopy::Splice> splices;
    if (told) splices.push_back({region_start(kept.half, kJournalRegion), *told});
    auto written = kept.copy.replace_file(store.dir, splices);
    if (!written) return put_back ? Err(put_back_failed(written.error())) : written;
    if (told) kept.untold = false;
    return {};
}

}  // namespace

Result<const VaultFileCopy*, CryptoError> vault_file_at_hand(const Store& store, const VaultFileLock&,
                                                             const JournalKey* journal) {
    KeptVaultFile& kept = kept_of(store);
    if (kept.copy.current(store.dir)) {
        // Put back earlier by a write that could not tell the journal.
        if (kept.untold && journal && journal->half == kept.half) (void)write_kept(store, kept, journal, false);
        return &kept.copy;
    }
    if (kept.open && kept.copy.filled()) {
        kept.untold = true;
        if (auto r = write_kept(store, kept, journal, true); !r) return Err(std::move(r).error());
        return &kept.copy;
    }
    auto read = VaultFileCopy::read(store.dir);
    if (!read) return Err(std::move(read).error());
    kept.copy = std::move(read).value();
    return &kept.copy;
}

Result<void, CryptoError> write_vault_file(const Store& store, const VaultFileLock&,
                                           std::span<const VaultFileCopy::Splice> splices) {
    return kept_of(store).copy.replace_file(store.dir, splices);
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

void adopt_vault_file(const Store& store, VaultFileCopy&& read) {
    std::lock_guard lock(store.file_lock);
    KeptVaultFile& kept = kept_of(store);
    // While a vault is open its own copy stands: a password checked again
    // reads whatever is at the name.
    if (kept.open || !read.filled()) return;
    kept.copy = std::move(read);
}

void open_kept_vault_file(const Store& store, int half) {
    std::lock_guard lock(store.file_lock);
    KeptVaultFile& kept = kept_of(store);
    // A file that can no longer be read is read again at the first use.
    if (!kept.copy.current(store.dir))
        if (auto read = VaultFileCopy::read(store.dir)) kept.copy = std::move(read).value();
    kept.open = true;
    kept.half = half;
    kept.untold = false;
}

void forget_kept_vault_file(const Store& store) {
    if (!store.kept) return;
    store.kept->copy = VaultFileCopy{};
    store.kept->untold = false;
}

void close_kept_vault_file(const Store& store) {
    auto held = lock_vault_file(store);
    // Without the writer's claim (another program writing for too long),
    // nothing is written: the vault closes all the same.
    std::unique_lock lock(store.file_lock, std::defer_lock);
    if (!held) lock.lock();
    KeptVaultFile& kept = kept_of(store);
    if (held && kept.open && kept.copy.filled() && !kept.copy.current(store.dir))
        (void)write_kept(store, kept, nullptr, true);
    kept.open = false;
    kept.half = -1;
    kept.untold = false;
}

}  // namespace qm::store
