#pragma once
// Protecting one file or one folder into a blob of the store: encrypt into a
// temporary sibling, verify, move into place. The source is wiped only once
// the caller has recorded the blob in the index (`wipe_source`), so that a
// failure or a crash at any instant leaves every file either at its source or
// in a recorded blob.
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/secret.hpp"
#include "crypto/encoding.hpp"
#include "crypto/error.hpp"
#include "crypto/metadata.hpp"
#include "ops/streams.hpp"
#include "ops/wipe.hpp"
#include "platform/clock.hpp"

namespace qm::ops {

inline constexpr const char* kLinkText = "Les liens symboliques ne sont pas pris en charge.";
inline constexpr const char* kSpecialFileText =
    "Seuls les fichiers et les dossiers peuvent être sécurisés (tube, socket ou périphérique refusé).";

// A blob in place and what the wipe of its source needs.
struct Stored {
    crypto::Metadata meta;
    std::filesystem::path source;         // as named in the archive, without trailing separators
    FileStamp stamp;                      // file: the version that went into the blob
    std::vector<ArchivedEntry> entries;   // folder: what went into the archive
    std::uint64_t left_out = 0;           // folder: links, FIFOs, sockets and devices not archived
};

struct ProtectInput {
    std::filesystem::path source;
    std::filesystem::path blob;                       // final blob file
    const Key32& session_key;
    ProgressFn progress;                              // "protect" reports
    std::span<const std::string> recovery_digests;    // folders: refuse recovery documents inside
    const platform::Clock& clock = platform::system_clock();
};

// Encrypt, verify and move into place; the source is left untouched. A file
// that changed while it was read is refused with Verify and nothing is kept.
Result<Stored, crypto::CryptoError> protect_file(const ProtectInput& in);
Result<Stored, crypto::CryptoError> protect_folder(const ProtectInput& in);

// What the wipe of a source left of it.
struct SourceWipe {
    std::uint64_t failed = 0;                // files that could not be wiped
    WipeStage stage = WipeStage::Untouched;  // how far the failed wipes got at most
    std::optional<crypto::IoError> error;    // the first failure
    std::uint64_t linked = 0;                // files with other names: only this name removed
    std::uint64_t changed = 0;               // changed since they were read: left in place
    std::uint64_t left_out = 0;              // folder: links and special files left in place
    bool source_left = false;                // the file or folder is still there
    bool folder = false;
};

// Wipes what went into the blob; never fails, reports what remains.
SourceWipe wipe_source(const Stored& stored);
SourceWipe wipe_file_source(const std::filesystem::path& source, const FileStamp& stamp);

// A regular file opened for reading. Links and anything that is not a
// regular file (FIFO, socket, device) are refused without blocking: the path
// is examined first, opened without following a link and without waiting on
// a FIFO, and what was opened is examined again.
struct RegularFile {
    crypto::FileSource file;
    struct stat st;  // of the opened file
};
Result<RegularFile, crypto::CryptoError> open_regular_file(const std::filesystem::path& path, std::size_t buffer);

// SHA-256 of the whole plaintext of a protected file of this vault.
Result<crypto::Digest32, crypto::CryptoError> verify_protected_file(const std::filesystem::path& path,
                                                                    const Key32& session_key);

// "." + blob file name + "." + 12 hex digits + ".tmp", beside the blob.
std::filesystem::path blob_temp_path(const std::filesystem::path& blob);

// Unix seconds of a modification time, absent before 1970.
std::optional<std::int64_t> modified_time(std::int64_t mtime_sec);

// Writes a protected file for `meta` at `tmp` (created, flushed to disk and
// closed), with the plaintext that `fill` writes; answers the plaintext's
// SHA-256. The caller removes `tmp` on failure.
Result<crypto::Digest32, crypto::CryptoError> write_protected_temp(
    const std::filesystem::path& tmp, const Key32& session_key, const crypto::Metadata& meta,
    const std::function<CryptoStatus(ByteSink&)>& fill);

// What reading a temporary back found: its plaintext's SHA-256, and what
// the check answered of the plaintext (the regular files of an archive).
struct ReadBack {
    crypto::Digest32 digest;
    std::uint64_t checked = 0;
};
using ReadBackCheck = std::function<Result<std::uint64_t, crypto::CryptoError>(ByteSource& plaintext)>;

// Writes the temporary as write_protected_temp does while a second thread
// reads it back from the file as it grows: decrypts it, hashes the plaintext
// and hands it to `check`. A read-back digest other than the written one is
// Verify. The caller removes `tmp` on failure.
Result<ReadBack, crypto::CryptoError> write_and_read_back(const std::filesystem::path& tmp, const Key32& session_key,
                                                          const crypto::Metadata& meta,
                                                          const std::function<CryptoStatus(ByteSink&)>& fill,
                                                          const ReadBackCheck& check);

// Moves a verified temporary to `blob`, never replacing one; removes it on failure.
CryptoStatus place_blob(const std::filesystem::path& tmp, const std::filesystem::path& blob);

// Checks the temporary's digest, and that `source` is still the version
// `stamp` that was read, then moves it to `blob`; removes it on failure.
// `check`, when given, reads the plaintext on the way, as a protection's
// read-back does (a folder's archive: that restore would unpack it).
CryptoStatus verify_and_place(const std::filesystem::path& tmp, const std::filesystem::path& blob,
                              const Key32& session_key, const crypto::Digest32& written,
                              const std::filesystem::path& source, const FileStamp& stamp,
                              const ReadBackCheck& check = {});

// Removes temporaries of blobs ("." + blob name + "." + 12 hex digits +
// ".tmp") that a process killed while writing left behind.
void remove_stale_blob_temps(const std::filesystem::path& blobs_dir);

// "« <blob> » existe déjà" before the work, "<blob> existe déjà" after it.
crypto::CryptoError blob_exists_error(const std::filesystem::path& blob, bool before);

}  // namespace qm::ops
