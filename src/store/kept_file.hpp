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
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"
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

struct KeptVaultFile {
    VaultFileCopy copy;  // as last written or read; empty before the first
    bool open = false;   // a vault is open: the file is this program's alone
    int half = -1;       // the open vault's half, whose journal tells of a put-back
    bool untold = false;  // put back, and not in that journal yet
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

// The file an unlock read (and opened the vault from) is the one kept.
void adopt_vault_file(const Store& store, VaultFileCopy&& read);

// A vault of `half` is open from now on: the kept copy (read now if none is
// kept or it is no longer the file at the name) is the vault file's.
void open_kept_vault_file(const Store& store, int half);

// The data folder was taken for this program only now, after a start in a
// folder it could not write: it wrote nothing of the copy it kept, and the
// file at the name may be the one another program wrote while it held the
// folder. That file is read at the next use and kept, the open vault's
// included. Under the file lock (lock_vault_file).
void forget_kept_vault_file(const Store& store);

// No vault is open any more (a lock, the program's end): the kept copy is
// written back first when another file stands at the name, without a
// journal entry (a lock writes its own entry before, which tells).
void close_kept_vault_file(const Store& store);

}  // namespace qm::store
