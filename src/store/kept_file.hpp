#pragma once
// While a vault is open, "vault.qmv" is this program's alone: one program
// holds the data folder ("quillmere.lock"), so any other file at the name
// was put there behind its back (a sync or backup tool putting an older
// copy back, a copy written over it in place, a file cut short). The
// program keeps the whole file as it last wrote or read it (both halves,
// sealed bytes only: nothing here opens them) and replaces any other file at
// the name by that one, whole, before anything relies on the file: every
// read and write of the vault file goes through the copy kept here, and the
// item roads look before each wipe, list and blob deletion. The open
// vault's journal tells of each put-back.
// While no vault is open, a file put back is the user's: it is read as it
// is and never replaced.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "crypto/encoding.hpp"
#include "crypto/error.hpp"
#include "store/lock_file.hpp"
#include "store/store.hpp"
#include "store/vault_file.hpp"

namespace qm::store {

// The journal's word for a put-back.
inline constexpr std::string_view kPutBackDetail =
    "Fichier du coffre remplacé par un autre programme : Quillmere y a remis le coffre tel qu'il l'avait enregistré";
// How a failed put-back begins; the system's reason follows in brackets.
inline constexpr std::string_view kPutBackFailedText =
    "Le fichier du coffre a été remplacé par un autre programme et Quillmere n'a pas pu y remettre le coffre";

// What stood at the name when a lock could not put its copy back: the same
// file (device and inode) or the same bytes is still not the user's.
struct FileInTheWay {
    std::uint64_t dev = 0, ino = 0;
    std::optional<crypto::Digest32> digest;  // none when it could not be read
};

struct KeptVaultFile {
    static constexpr int kNone = -1;

    VaultFileCopy copy;  // as last written or read; empty before the first
    bool open = false;   // a vault is open: the file is this program's alone
    int half = -1;       // the open vault's half, whose journal tells of a put-back
    // The half an unlock under way opened from this copy (and whose steps
    // may write it): the file the vault opens with, and another file at the
    // name is replaced. kNone when no unlock is under way.
    int unlocking = kNone;
    // Put back and not told yet, for each half: its journal tells it while
    // that vault is open, or when it next opens in this run.
    std::array<bool, 2> untold{};
    bool& untold_of(int h) { return untold[static_cast<std::size_t>(h & 1)]; }

    // A lock that could not put the copy back keeps it until the next
    // unlock: the copy, its vault's half, and what stood at the name then
    // (nothing, or a file; unset when it could not be looked at).
    VaultFileCopy left;
    int left_half = -1;
    std::optional<std::optional<FileInTheWay>> left_over;
};

// The vault file to read or build on, under `held`: the kept copy while it
// is the file at the name. Otherwise, while a vault is open, the kept copy is
// written back first (with the journal entry in the same write when
// `journal` is the open vault's, else at the next write that has it); while
// none is, the file at the name is read and kept. A put-back that fails
// answers kPutBackFailedText with the reason, and nothing may rely on the
// other file.
Result<const VaultFileCopy*, CryptoError> vault_file_at_hand(const Store& store, const VaultFileLock& held,
                                                             const JournalKey* journal);

// Writes the file at hand with `splices` (VaultFileCopy::replace_file) and
// keeps the result; the caller got it from vault_file_at_hand under `held`.
Result<void, CryptoError> write_vault_file(const Store& store, const VaultFileLock& held,
                                           std::span<const VaultFileCopy::Splice> splices);

// True while a failed write or read of the vault file was a put-back's.
bool is_put_back_failure(const CryptoError& e);

// A look and, when another file stands at the name of an open vault's file,
// a put-back: vault_file_at_hand under the file's lock.
Result<void, CryptoError> keep_vault_file(const Store& store, const JournalKey* journal);

// One look, no read and no write: the file at the name is the kept copy.
bool vault_file_is_kept(const Store& store);

// The file an unlock of `half` read (and opened the vault from) is the one
// kept, and the one the vault opens with: another file put at the name
// before the vault opens is replaced by it, never read. Ignored while a
// vault is open (a PIN checked again reads whatever is at the name).
void adopt_vault_file(const Store& store, VaultFileCopy&& read, int half);

// The unlock under way stopped without opening its vault (a step abandoned
// or failed, a failure after its secret was checked): the file it read is
// no longer the session's, and the next use reads the one at the name. A
// put-back it made is told when that vault next opens.
void let_go_of_unlock_file(const Store& store);

// A first vault is made in a new file: nothing kept from an earlier unlock
// or vault (a copy, a put-back not yet told) carries over to it. Under the
// file's lock; ignored while a vault is open.
void start_new_vault_file(const Store& store, const VaultFileLock& held);

// A vault of `half` is open from now on: the kept copy (the one its unlock
// read and wrote) is the vault file's, put back at the next look if another
// file stands at the name.
void open_kept_vault_file(const Store& store, int half);

// While a vault is open, its file at hand under `held` (vault_file_at_hand:
// put back first when another stands at the name, or its failure): true.
// While none is: false, and nothing is looked at, read or written.
Result<bool, CryptoError> keep_open_vault_file(const Store& store, const VaultFileLock& held,
                                               const JournalKey* journal);
// The same, the file's lock taken only while a vault is open.
Result<bool, CryptoError> keep_open_vault_file(const Store& store, const JournalKey* journal);

// A vault is there: while one is open, the file it keeps (whatever stands at
// the name, put back before anything uses it), and so after a lock that
// kept its copy; else a file of the vault's length at the name
// (vault_file_exists). Takes no lock: the status asks it under the main
// lock, which never waits behind a write of the vault file.
bool vault_file_exists(const Store& store);

// The data folder was taken for this program only now, after a start in a
// folder it could not write: it wrote nothing of the copy it kept, and the
// file at the name may be the one another program wrote while it held the
// folder. That file is read at the next use and kept, the open vault's
// included. Under the file lock (lock_vault_file).
void forget_kept_vault_file(const Store& store);

// No vault is open any more (a lock, the program's end): the kept copy is
// written back first when another file stands at the name, without a
// journal entry (a lock writes its own entry before, which tells). When
// that cannot be done, the copy is kept across the lock.
void close_kept_vault_file(const Store& store);

// Before an unlock reads the vault file: the copy a lock could not put
// back is written back while the file at the name is still the one it
// could not replace (the same file, or the same bytes: its times, mode,
// attributes and links say nothing), or when none is there, and the
// journal of its vault tells of it once open; a file of other bytes put
// there since is the user's, and the copy goes. Answers kPutBackFailedText
// when it still cannot be written back.
Result<void, CryptoError> put_back_left_file(const Store& store);

}  // namespace qm::store
