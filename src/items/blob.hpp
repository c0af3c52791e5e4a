#pragma once
// A blob of the store, from its temporary to its index entry: a sibling
// temporary is written and read back, checked, moved into place without
// replacing anything, then recorded in the index, or removed again when the
// index cannot take it (items/batch). Temporaries that a killed process left behind go at
// the next start. Until its entry is saved, a blob is nobody's only copy.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "common/secret.hpp"
#include "crypto/encoding.hpp"
#include "crypto/error.hpp"
#include "crypto/metadata.hpp"
#include "ops/io_error.hpp"
#include "ops/streams.hpp"
#include "ops/wipe.hpp"
#include "store/index.hpp"

namespace qm::app {
struct AppState;
}

namespace qm::items {

using ops::ByteSink;
using ops::ByteSource;
using ops::CryptoStatus;
using ops::FileStamp;

// The piece in which sources and blobs are read.
inline constexpr std::size_t kCopyPiece = 1 << 20;

// A read or write of a source or a blob that failed, as an item's error.
inline Err<crypto::CryptoError> io_failure(crypto::IoError e) { return Err{crypto::map_io_error(std::move(e))}; }

// A blob drawn for one item: its name in the index and its file in the store.
struct BlobSlot {
    std::string name;
    std::filesystem::path path;
};

// Makes sure the data folder, the blob folder and the vault file exist, then
// draws a fresh blob name.
Result<BlobSlot, std::string> reserve_blob(app::AppState& state);

// "." + blob file name + "." + 12 hex digits + ".tmp", beside the blob.
std::filesystem::path blob_temp_path(const std::filesystem::path& blob);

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
// Reads the plaintext to its end; without one, the plaintext is only read.
using ReadBackCheck = std::function<Result<std::uint64_t, crypto::CryptoError>(ByteSource& plaintext)>;

// Writes the temporary as write_protected_temp does while a second thread
// reads it back from the file as it grows: decrypts it, hashes the plaintext
// and hands it to `check`. A read-back digest other than the written one is
// Verify. The caller removes `tmp` on failure.
Result<ReadBack, crypto::CryptoError> write_and_read_back(const std::filesystem::path& tmp, const Key32& session_key,
                                                          const crypto::Metadata& meta,
                                                          const std::function<CryptoStatus(ByteSink&)>& fill,
                                                          const ReadBackCheck& check = {});

// The file at `source` is still the regular file `stamp` describes.
bool still_the_version_read(const std::filesystem::path& source, const FileStamp& stamp);

// Moves a verified temporary to `blob`, never replacing one; removes it on
// failure. The new name reaches the disk only with flush_blob_folder.
CryptoStatus place_blob(const std::filesystem::path& tmp, const std::filesystem::path& blob);

// Flushes the names of the blobs placed in the folder: before an index names
// them, once for all the blobs of a step.
ops::IoStatus flush_blob_folder(const std::filesystem::path& blobs_dir);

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

// Something already has the blob's name (a link is followed).
bool blob_taken(const std::filesystem::path& blob);

// "« <blob> » existe déjà" before the work, "<blob> existe déjà" after it.
crypto::CryptoError blob_exists_error(const std::filesystem::path& blob, bool before);

}  // namespace qm::items
