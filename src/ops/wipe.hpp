#pragma once
// Secure wipe: one pass of random bytes, one of zeros, cut to 0, delete.
// Best effort only: SSDs, copy-on-write file systems and snapshots may keep
// older copies of the blocks.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "ops/io_error.hpp"

namespace qm::ops {

inline constexpr std::size_t kWipePiece = 1 << 20;

// Bytes after which a long write hands what it wrote to the disk without
// waiting, so that its final flush has little left to do and the disk works
// while the processor prepares the next bytes.
inline constexpr std::uint64_t kWritebackStep = 8 << 20;
void start_writeback(int fd, std::uint64_t offset, std::uint64_t length);

// What identifies one version of a file: a file whose stamp changed since it
// was read is not the content that went into the vault. The change time
// counts too: a rewrite that puts the size and the modification time back
// (cp -p, rsync -t --inplace) cannot set it back.
struct FileStamp {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    std::int64_t mtime_sec = 0;
    long mtime_nsec = 0;
    std::int64_t ctime_sec = 0;
    long ctime_nsec = 0;

    static FileStamp of(const struct stat& st);
    bool operator==(const FileStamp&) const = default;
};

// A file with other names (hard links) loses only this name: overwriting
// its content would empty every other name too. Links, FIFOs, sockets and
// devices are refused, never opened.
IoStatus wipe_file(const std::filesystem::path& path);
// Every regular file of the tree on up to 8 threads, then the tree itself.
IoStatus wipe_folder(const std::filesystem::path& folder);
// Wipes and removes the temporary work folder; reports nothing.
void wipe_temp_work_dir(const std::filesystem::path& dir);

enum class FileWipe : std::uint8_t {
    Wiped,     // overwritten and removed
    Unlinked,  // other names keep the content: only this name was removed
    Changed,   // not the version that was read: left alone
    Gone,      // no longer there
    // Written to, cut or mapped and written during its wipe (between two
    // pieces of a pass or two steps): left where it is with what was
    // written; the bytes already overwritten are the vault's copy.
    Rewritten,
    // Its name given to another file between two steps (an editor's save by
    // rename): that file is left untouched.
    Replaced,
};

// How far a failed wipe got, which is what remains of the file.
enum class WipeStage : std::uint8_t {
    Untouched,          // nothing written
    PartlyOverwritten,  // some bytes overwritten, the name still there
    Emptied,            // overwritten and cut to 0, the name still there
};

struct WipeFailure {
    IoError error;
    WipeStage stage = WipeStage::Untouched;
};

// Wipes the file only while it is still the version described by `expected`
// (same file, length, modification and change times), and before each piece
// of a pass and each later step only while it is still as our own last write
// left it. Another of its names removed by an earlier wipe that expected the
// same version (both names protected) is that wipe's change, not a new one.
Result<FileWipe, WipeFailure> wipe_file_if_unchanged(const std::filesystem::path& path, const FileStamp& expected);

// One entry that went into a folder's archive.
struct ArchivedEntry {
    std::filesystem::path path;
    bool directory = false;
    FileStamp stamp;  // files only
};

struct ArchivedWipe {
    std::uint64_t changed_files = 0;  // changed since archived, left in place
    std::uint64_t rewritten_files = 0;  // written to during their wipe, left in place
    std::uint64_t replaced_files = 0;   // replaced during their wipe: the new file left untouched
    std::uint64_t linked_files = 0;   // other names keep the content
    std::uint64_t failed_files = 0;   // could not be wiped, left in place
    WipeStage furthest = WipeStage::Untouched;  // how far the failed wipes got at most
    std::optional<IoError> first_error;
    bool removed_entirely = false;  // the folder itself is gone
};

// Wipes the archived files that are unchanged, then removes each archived
// directory that is then empty (deepest first); whatever was added or changed
// meanwhile, before or during the wipe, survives with the directories that
// hold it. A file that cannot be wiped does not stop the others.
ArchivedWipe wipe_archived(const std::vector<ArchivedEntry>& entries);

// Threads of a folder wipe for this many files (processor count capped at 8).
unsigned wipe_thread_count();

}  // namespace qm::ops
