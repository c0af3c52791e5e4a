#pragma once
// Protecting one file or one folder into a blob of the store: encrypt into a
// temporary sibling, verify, move into place. The source is wiped only once
// the caller has recorded the blob in the index (`wipe_source`), so that a
// failure or a crash at any instant leaves every file either at its source or
// in a recorded blob.
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/secret.hpp"
#include "crypto/error.hpp"
#include "crypto/metadata.hpp"
#include "crypto/stream.hpp"
#include "ops/streams.hpp"
#include "ops/wipe.hpp"
#include "platform/clock.hpp"

namespace qm::items {

inline constexpr const char* kLinkText = "Les liens symboliques ne sont pas pris en charge.";
inline constexpr const char* kSpecialFileText =
    "Seuls les fichiers et les dossiers peuvent être sécurisés (tube, socket ou périphérique refusé).";

// A blob in place and what the wipe of its source needs.
struct Stored {
    crypto::Metadata meta;
    std::filesystem::path source;             // as named in the archive, without trailing separators
    ops::FileStamp stamp;                     // file: the version that went into the blob
    std::vector<ops::ArchivedEntry> entries;  // folder: what went into the archive
    std::uint64_t left_out = 0;               // folder: links, FIFOs, sockets and devices not archived
};

struct ProtectInput {
    std::filesystem::path source;
    std::filesystem::path blob;                       // final blob file
    const Key32& session_key;
    ops::ProgressFn progress;                         // "protect" reports
    std::span<const std::string> recovery_digests;    // folders: refuse recovery documents inside
    const platform::Clock& clock = platform::system_clock();
};

// Encrypt, verify and move into place; the source is left untouched. A file
// that changed while it was read is refused with Verify and nothing is kept.
Result<Stored, crypto::CryptoError> protect_file(const ProtectInput& in);
Result<Stored, crypto::CryptoError> protect_folder(const ProtectInput& in);

// What the wipe of a source left of it.
struct SourceWipe {
    std::uint64_t failed = 0;                     // files that could not be wiped
    ops::WipeStage stage = ops::WipeStage::Untouched;  // how far the failed wipes got at most
    std::optional<crypto::IoError> error;         // the first failure
    std::uint64_t linked = 0;                     // files with other names: only this name removed
    std::uint64_t changed = 0;                    // changed since they were read: left in place
    std::uint64_t rewritten = 0;                  // written to during their wipe: left in place
    std::uint64_t replaced = 0;                   // replaced during their wipe: the new file left untouched
    std::uint64_t left_out = 0;                   // folder: links and special files left in place
    bool source_left = false;                     // the file or folder is still there
    bool folder = false;
};

// Wipes what went into the blob; never fails, reports what remains.
SourceWipe wipe_source(const Stored& stored);
SourceWipe wipe_file_source(const std::filesystem::path& source, const ops::FileStamp& stamp);

// A regular file opened for reading. Links and anything that is not a
// regular file (FIFO, socket, device) are refused without blocking: the path
// is examined first, opened without following a link and without waiting on
// a FIFO, and what was opened is examined again.
struct RegularFile {
    crypto::FileSource file;
    struct stat st;  // of the opened file
};
Result<RegularFile, crypto::CryptoError> open_regular_file(const std::filesystem::path& path, std::size_t buffer);

}  // namespace qm::items
