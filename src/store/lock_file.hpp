#pragma once
// Who may use a data folder, and who may write its "vault.qmv": one lock
// file beside it, "quillmere.lock", whose bytes are locked with
// open-file-description locks. Byte 0 is the running program's, held for
// its whole life, so that one program opens a data folder however many
// login sessions or session buses the user has; byte 1 is the writer's of
// "vault.qmv", held from the read a rewrite starts from to its rename.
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
inline constexpr const char* kVaultBusyText =
    "Le fichier du coffre est en cours d'écriture par un autre programme : réessayez dans un instant.";

// A program that is ending (an update's restart, a quit followed by a new
// start) still holds the folder for a moment.
inline constexpr std::chrono::milliseconds kProgramWait{2'000};

enum class LockByte { Program = 0, Writer = 1 };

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

// The running program's claim on its data folder: kAlreadyOpenText while
// another program holds it. None, and no refusal, in a folder this user
// cannot write that has no lock file: each write there fails on its own.
Result<LockClaim, std::string> claim_data_folder(const std::filesystem::path& dir);

// The one writer of "vault.qmv": the store's file lock for the threads of
// this program, then the writer's byte for other programs, in that order,
// so that only one thread of a program waits on the file. Released together.
class VaultFileLock {
public:
    VaultFileLock(std::unique_lock<std::mutex> in_process, LockClaim across) noexcept
        : in_process_(std::move(in_process)), across_(std::move(across)) {}

private:
    std::unique_lock<std::mutex> in_process_;
    LockClaim across_;  // destroyed first
};

// kVaultBusyText once another program held it for the store's writer_wait.
Result<VaultFileLock, crypto::CryptoError> lock_vault_file(const Store& store);

}  // namespace qm::store
