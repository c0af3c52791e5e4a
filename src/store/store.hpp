#pragma once
// Where the vault lives, and the locks that serialise changes to its file.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>

#include "crypto/kdf_params.hpp"

namespace qm::store {

// The vault file as this program keeps it (store/kept_file.hpp).
struct KeptVaultFile;
// The running program's claim on its data folder (store/lock_file.hpp).
class DataFolderClaim;

struct Store {
    Store(std::filesystem::path dir_, std::filesystem::path blobs_dir_, crypto::KdfParams kdf_)
        : dir(std::move(dir_)), blobs_dir(std::move(blobs_dir_)), kdf(kdf_) {}
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    std::filesystem::path dir;        // holds "vault.qmv" and the state files
    std::filesystem::path blobs_dir;  // one protected file per item
    crypto::KdfParams kdf;                    // every derivation from the half-header salts and PIN records
    // Held around every read-change-save of a journal, so that two appends
    // never lose each other's entry. After the store lock, before file_lock.
    mutable std::mutex journal_lock;
    // Serialises every rewrite of "vault.qmv" in this program; always the
    // innermost lock. lock_vault_file (store/lock_file.hpp) takes it with
    // the lock that keeps other programs out.
    mutable std::mutex file_lock;
    // How long a rewrite waits for another program's before it gives up.
    std::chrono::milliseconds writer_wait{15'000};
    // The vault file as this program last wrote or read it; under
    // file_lock. Made at its first use.
    mutable std::shared_ptr<KeptVaultFile> kept;
    // A vault is open, or its file kept across a lock: written under
    // file_lock, read without it.
    mutable std::atomic<bool> vault_kept{false};
    // The running program's claim on `dir`, set once at the start; none for
    // a folder no program claims (a migration's staging). Taken for this
    // program before its first write; under file_lock.
    std::shared_ptr<DataFolderClaim> folder;
};

}  // namespace qm::store
