#pragma once
// Who may use a data folder, and who may write its "vault.qmv": one lock
// file beside it, "quillmere.lock", whose bytes are locked with
// open-file-description locks. Byte 0 is the running program's, held for
// its whole life, so that one program opens a data folder however many
// login sessions or session buses the user has; byte 1 is the writer's of
// "vault.qmv", held from the read a rewrite starts from to its rename.
// Byte 2 settles, among programs that started holding byte 0 shared (a
// folder they could not write), the one that writes once it can: whoever
// takes it first, for its whole life.
//
// Such a lock belongs to one opening of the file: each claim opens it anew,
// and so excludes the other threads of this program as well as other
// programs, and goes with the process, even killed. The file is never
// removed: a program that removed it would let the next one lock a new
// file while a third still waits on the old one. Something else in its
// place (a link, a folder, a pipe, a file of another user) is refused with
// a French text, never opened through, waited on, or done without.
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "crypto/error.hpp"
#include "store/store.hpp"

namespace qm::store {

inline constexpr std::string_view kLockFileName = "quillmere.lock";

inline constexpr const char* kAlreadyOpenText =
    "Quillmere est déjà ouvert dans une autre session de cet utilisateur : fermez-le là-bas pour l'ouvrir ici.";
// A write of a program that started without the folder for itself while
// another one holds it. Like a put-back's failure, it says itself why
// nothing was recorded; an answer's ending may follow it in place of its
// full stop.
inline constexpr const char* kFolderHeldText =
    "Quillmere est déjà ouvert dans une autre session de cet utilisateur et tient le dossier des données, où rien "
    "n'est enregistré d'ici tant qu'il reste ouvert.";
inline constexpr const char* kVaultBusyText =
    "Le fichier du coffre est en cours d'écriture par un autre programme : réessayez dans un instant.";

// A program that is ending (an update's restart, a quit followed by a new
// start) still holds the folder for a moment.
inline constexpr std::chrono::milliseconds kProgramWait{2'000};

enum class LockByte { Program = 0, Writer = 1, SharedStartWriter = 2 };

// One held byte of the lock file; released when destroyed.
class LockClaim {
public:
    LockClaim() = default;
    explicit LockClaim(int fd) : fd_(fd) {}
    LockClaim(LockClaim&& o) noexcept;
    LockClaim& operator=(LockClaim&& o) noexcept;
    ~LockClaim();

    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

struct ClaimError {
    bool busy = false;  // another holder kept it past the wait
    std::string text;   // French: a refused lock file, or the system's error
    // No lock file in a folder this user cannot write, and none can be
    // made: nothing can rewrite the vault file there either.
    bool read_only = false;
};

// Takes `byte` of the lock file in `dir`, waiting at most `wait` for
// another holder to let it go. In a folder this user cannot write, an
// existing lock file's byte is taken shared: it still waits for a program
// that held it before, and keeps out one that would write.
Result<LockClaim, ClaimError> claim_lock_byte(const std::filesystem::path& dir, LockByte byte,
                                              std::chrono::milliseconds wait);

// The running program's claim on its data folder, held for its life: byte 0
// for itself, or, started in a folder this user cannot write, byte 0 shared
// or nothing at all. Such a program takes the folder for itself before its
// first write of "vault.qmv" (lock_vault_file), so that of the programs
// started that way one writes, and none while a program holds byte 0 for
// itself.
class DataFolderClaim {
public:
    DataFolderClaim() = default;
    DataFolderClaim(LockClaim program, bool shared) : program_(std::move(program)), shared_(shared) {}

    bool held() const { return program_.held(); }
    // Nobody else writes "vault.qmv" while this program holds it.
    bool for_itself() const { return held() && (!shared_ || shared_writer_.held()); }

    enum class Writing {
        Held,      // since the start, or since an earlier write
        TakenNow,  // by this write: the file at the name may be another program's
        ReadOnly,  // the folder still cannot be written: the write fails on its own
    };
    // Takes the folder for itself when it does not hold it yet, without
    // waiting: another program that holds it keeps it for its life. The
    // shared hold of byte 0 stays meanwhile (giving it up to take it for
    // itself would let in a program that starts then, and another program
    // sharing it would keep it from ever being taken): byte 2, taken for
    // itself, stands for it among the programs that share it.
    // kFolderHeldText while another program holds the folder.
    Result<Writing, std::string> take_for_writing(const std::filesystem::path& dir);

private:
    LockClaim program_;
    bool shared_ = false;  // program_ holds byte 0 shared
    LockClaim shared_writer_;
};

// True for a write refused with kFolderHeldText.
bool is_folder_held(const crypto::CryptoError& e);

// kAlreadyOpenText while another program holds the folder. No claim, and
// no refusal, in a folder this user cannot write that has no lock file:
// each write there fails on its own, until the folder can be written.
Result<DataFolderClaim, std::string> claim_data_folder(const std::filesystem::path& dir);

// The one writer of "vault.qmv": the store's file lock for the threads of
// this program, then the writer's byte for other programs, in that order.
// Released together.
class VaultFileLock {
public:
    VaultFileLock(std::unique_lock<std::mutex> in_process, LockClaim across) noexcept
        : in_process_(std::move(in_process)), across_(std::move(across)) {}

private:
    std::unique_lock<std::mutex> in_process_;
    LockClaim across_;  // destroyed first
};

// kVaultBusyText once another program held it for the store's writer_wait
// (at once within a WritesAtOnce). The store's file lock is let go between
// looks at the writer's byte, so that a thread of this program never waits
// behind another's wait for another program. The store's folder claim, when
// it has one, is taken for this program first: kFolderHeldText while
// another program holds the folder.
Result<VaultFileLock, crypto::CryptoError> lock_vault_file(const Store& store);

// While one lives, this thread's writes of the vault file never wait for
// another program's writer's byte, nor for another thread's journal append
// longer than one append takes (kAtOnceJournalWait): they fail instead (a
// lock and a panic act at once, and keep what they could not write for the
// next unlock).
inline constexpr std::chrono::milliseconds kAtOnceJournalWait{250};
class WritesAtOnce {
public:
    WritesAtOnce() noexcept;
    ~WritesAtOnce();
    WritesAtOnce(const WritesAtOnce&) = delete;
    WritesAtOnce& operator=(const WritesAtOnce&) = delete;

    static bool active() noexcept;
};

}  // namespace qm::store
