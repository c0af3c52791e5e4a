#pragma once
// Where the vault lives, and the locks that serialise changes to its file.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "crypto/kdf_params.hpp"

namespace qm::store {

// Which file a name led to, and when it was last changed: every write of
// "vault.qmv" by this program is a rename, so another file in its place (an
// older copy put back) or the same file written by someone else differs.
struct FileIdentity {
    std::uint64_t dev = 0, ino = 0;
    std::int64_t mtime_ns = 0, ctime_ns = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The items this program recorded in the open half since it was opened
// (store/index.hpp).
struct KnownIndex;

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
    // The head of each half of "vault.qmv" (header, envelopes, configuration)
    // as this program last opened or wrote it, as a digest; under file_lock.
    mutable std::array<std::optional<std::array<std::uint8_t, 32>>, 2> known_heads;
    // The vault file known to hold every item of `known`: the one this
    // program last wrote from such a file, or last read and found holding
    // them. Under file_lock.
    mutable std::optional<FileIdentity> vouched;
    // Under known_lock, a leaf held only to look at or change it in memory,
    // so that a lock empties it without waiting for a rewrite in flight.
    mutable std::mutex known_lock;
    mutable std::shared_ptr<KnownIndex> known;
};

}  // namespace qm::store
