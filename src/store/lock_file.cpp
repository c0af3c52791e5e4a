#include "store/lock_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

#include "common/os_error.hpp"
#include "common/test_point.hpp"
#include "store/kept_file.hpp"

namespace qm::store {
namespace fs = std::filesystem;

LockClaim::LockClaim(LockClaim&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}

LockClaim& LockClaim::operator=(LockClaim&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
}

LockClaim::~LockClaim() {
    if (fd_ >= 0) ::close(fd_);
}

namespace {

ClaimError refused(const fs::path& path) {
    return {false, "Fichier de verrou refusé : " + path.string() +
                       " n'est pas un fichier ordinaire de l'utilisateur (lien, dossier ou autre propriétaire)."};
}

ClaimError system_error(const fs::path& path, int err) {
    return {false, "Fichier de verrou " + path.string() + " inutilisable : " + os_error_text(err) + "."};
}

bool ours(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_uid == ::geteuid(); }

// A folder this user cannot write: on a file system mounted read-only, or
// without the write permission. No program of the user can rename a vault
// file into it, nor make the lock file there. A lock file refused on its
// own in a folder that can be written is not this case: the vault file
// beside it can still be rewritten.
bool folder_read_only(const fs::path& dir) {
    return ::faccessat(AT_FDCWD, dir.c_str(), W_OK, AT_EACCESS) != 0 && (errno == EROFS || errno == EACCES);
}

struct OpenedLockFile {
    int fd = -1;
    bool shared = false;  // opened for reading only: its locks are shared
};

// The lock file opened for locking, never through a link, and never
// something that is not a plain file of this user: a pipe or a device in
// its place is not even opened. In a folder that cannot be written, an
// existing lock file is opened for reading, so that its shared locks still
// meet a program that held it before the folder became read-only; with
// none there, the answer says the folder is read-only.
Result<OpenedLockFile, ClaimError> open_lock_file(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!ours(st)) return Err(refused(path));
    } else if (errno != ENOENT) {
        return Err(system_error(path, errno));
    }
    constexpr int kFlags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    OpenedLockFile opened_file;
    opened_file.fd = ::open(path.c_str(), O_RDWR | O_CREAT | kFlags, 0600);
    if (const int err = errno; opened_file.fd < 0 && (err == EROFS || err == EACCES)) {
        if (!folder_read_only(path.parent_path())) return Err(system_error(path, err));
        opened_file.fd = ::open(path.c_str(), O_RDONLY | kFlags);
        if (opened_file.fd < 0 && errno == ENOENT) {
            ClaimError e = system_error(path, err);
            e.read_only = true;
            return Err(std::move(e));
        }
        opened_file.shared = true;
    }
    const int fd = opened_file.fd;
    if (fd < 0) {
        if (errno == ELOOP || errno == EISDIR) return Err(refused(path));
        return Err(system_error(path, errno));
    }
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) {
        const int err = errno;
        ::close(fd);
        return Err(system_error(path, err));
    }
    if (!ours(opened)) {
        ::close(fd);
        return Err(refused(path));
    }
    return opened_file;
}

// The name still leads to the file that was locked: one put in its place
// meanwhile is the one everyone else locks.
bool still_named(int fd, const fs::path& path) {
    struct stat held {}, named {};
    return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

struct Claimed {
    LockClaim claim;
    bool shared = false;  // read-locked: the folder cannot be written
};

Result<Claimed, ClaimError> claim_byte(const fs::path& dir, LockByte byte, std::chrono::milliseconds wait) {
    using Clock = std::chrono::steady_clock;
    const fs::path path = dir / std::string(kLockFileName);
    const auto deadline = Clock::now() + wait;
    // Short at first: a rewrite holds the lock for a few milliseconds.
    std::chrono::milliseconds pause{1};
    for (;;) {
        auto opened = open_lock_file(path);
        if (!opened) return Err(std::move(opened).error());
        const int fd = opened->fd;
        LockClaim claim(fd);
        test_point::reach("lock-file.opened");
        struct flock fl {};
        fl.l_type = opened->shared ? F_RDLCK : F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = static_cast<off_t>(byte);
        fl.l_len = 1;
        int r;
        do r = ::fcntl(fd, F_OFD_SETLK, &fl);
        while (r != 0 && errno == EINTR);
        if (r == 0 && still_named(fd, path)) return Claimed{std::move(claim), opened->shared};
        if (r != 0 && errno != EAGAIN && errno != EACCES) return Err(system_error(path, errno));
        const auto now = Clock::now();
        if (now >= deadline) return Err(ClaimError{true, {}});
        test_point::reach("lock-file.waiting");
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds{32});
    }
}

}  // namespace

Result<LockClaim, ClaimError> claim_lock_byte(const fs::path& dir, LockByte byte, std::chrono::milliseconds wait) {
    auto claimed = claim_byte(dir, byte, wait);
    if (!claimed) return Err(std::move(claimed).error());
    return std::move(claimed->claim);
}

Result<DataFolderClaim, std::string> claim_data_folder(const fs::path& dir) {
    auto claimed = claim_byte(dir, LockByte::Program, kProgramWait);
    // Nothing can rewrite the vault file there: the program opens it all
    // the same, and each write answers its own error.
    if (!claimed && claimed.error().read_only) return DataFolderClaim{};
    if (!claimed) return Err(claimed.error().busy ? std::string(kAlreadyOpenText) : std::move(claimed).error().text);
    return DataFolderClaim(std::move(claimed->claim), claimed->shared);
}

Result<DataFolderClaim::Writing, std::string> DataFolderClaim::take_for_writing(const fs::path& dir) {
    if (for_itself()) return Writing::Held;
    auto refusal = [](ClaimError e) -> Result<Writing, std::string> {
        if (e.read_only) return Writing::ReadOnly;
        return Err(e.busy ? std::string(kFolderHeldText) : std::move(e.text));
    };
    if (!program_.held()) {
        auto claimed = claim_byte(dir, LockByte::Program, std::chrono::milliseconds{0});
        if (!claimed) return refusal(std::move(claimed).error());
        program_ = std::move(claimed->claim);
        shared_ = claimed->shared;
        if (!shared_) return Writing::TakenNow;
    }
    auto claimed = claim_byte(dir, LockByte::SharedStartWriter, std::chrono::milliseconds{0});
    if (!claimed) return refusal(std::move(claimed).error());
    // Only read-locked: nothing can write the folder yet.
    if (claimed->shared) return Writing::ReadOnly;
    shared_writer_ = std::move(claimed->claim);
    return Writing::TakenNow;
}

bool is_folder_held(const crypto::CryptoError& e) {
    return e.kind() == crypto::CryptoError::Kind::Other && e.text() == kFolderHeldText;
}

namespace {
thread_local int writes_at_once = 0;
}  // namespace

WritesAtOnce::WritesAtOnce() noexcept { ++writes_at_once; }
WritesAtOnce::~WritesAtOnce() { --writes_at_once; }
bool WritesAtOnce::active() noexcept { return writes_at_once > 0; }

Result<VaultFileLock, crypto::CryptoError> lock_vault_file(const Store& store) {
    using Clock = std::chrono::steady_clock;
    const auto wait = WritesAtOnce::active() ? std::chrono::milliseconds{0} : store.writer_wait;
    const auto deadline = Clock::now() + wait;
    std::chrono::milliseconds pause{1};
    for (;;) {
        std::unique_lock in_process(store.file_lock);
        if (store.folder) {
            auto taken = store.folder->take_for_writing(store.dir);
            if (!taken) return Err(crypto::CryptoError::other(std::move(taken).error()));
            // What this program kept of the file was read while another
            // program could write it, and it wrote none of it: the file now
            // at the name is the one to build on, never one to put its copy
            // back over.
            if (*taken == DataFolderClaim::Writing::TakenNow) forget_kept_vault_file(store);
        }
        auto claim = claim_lock_byte(store.dir, LockByte::Writer, std::chrono::milliseconds{0});
        if (claim) return VaultFileLock(std::move(in_process), std::move(claim).value());
        // The write that follows fails as a read-only folder makes it fail.
        if (claim.error().read_only) return VaultFileLock(std::move(in_process), LockClaim{});
        if (!claim.error().busy) return Err(crypto::CryptoError::other(std::move(claim).error().text));
        const auto now = Clock::now();
        if (now >= deadline) return Err(crypto::CryptoError::other(std::string(kVaultBusyText)));
        // Another program writes: the other threads of this one may write
        // or give up meanwhile.
        in_process.unlock();
        test_point::reach("lock-file.waiting");
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds{32});
    }
}

}  // namespace qm::store
