#pragma once
// A folder's content as a GNU tar archive in one zstd frame (level 3,
// compressed on zstd's worker threads), and the strict reading back of such
// archives.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/error.hpp"
#include "ops/streams.hpp"
#include "ops/wipe.hpp"

namespace qm::ops {

struct PackInput {
    std::filesystem::path folder;
    std::span<const std::string> recovery_digests;  // `recoveryPdfHashes` of the open vault
    ProgressFn progress;                              // after every file: (bytes so far, total)
    std::uint64_t total = 0;
};

struct PackReport {
    std::uint64_t files = 0;
    std::vector<ArchivedEntry> entries;  // in archive order, the folder itself first
    std::uint64_t left_out = 0;          // links, FIFOs, sockets and devices: neither archived nor wiped
};

// Refuses (Other, the recovery-document text) a folder holding a recovery-key
// document; I/O failures come back as Io.
Result<PackReport, crypto::CryptoError> pack_folder(const PackInput& in, ByteSink& out);

inline constexpr const char* kArchiveLinkText = "Archive refusée : liens symboliques ou physiques.";
inline constexpr const char* kArchiveUnsafeText = "Archive refusée : chemin d'extraction non sûr.";
inline constexpr const char* kArchiveEscapeText = "Archive refusée : échappement du dossier cible.";
inline constexpr const char* kArchiveDuplicateText = "Archive refusée : chemin en double.";

// The refusal an entry meets before anything of it is unpacked, or nothing
// when it unpacks below the staging folder. `path` is the entry's name as the
// reader decodes it (null when it cannot). Only "/" separates components:
// colons, backslashes and drive-like prefixes are ordinary in Linux names.
std::optional<crypto::CryptoError> entry_refusal(const char* path, bool link, bool directory);

inline constexpr const char* kProtectionRefused = "Protection refusée";
inline constexpr const char* kImportRefused = "Import refusé";

// Reads a compressed archive as its extraction would, writing nothing: an
// entry that `entry_refusal` refuses, or one at a path an earlier entry took
// (twice the same file, a file where a folder is or below a file), ends it
// with a text naming the entry after `refusal`. Answers the number of regular
// files; reads `compressed` to its end.
Result<std::uint64_t, crypto::CryptoError> read_back_archive(ByteSource& compressed,
                                                             std::string_view refusal = kProtectionRefused);

// Unpacks a compressed archive into the existing, empty folder `staging`.
// Links are refused, no link is followed, nothing existing is overwritten,
// device nodes and FIFOs come out as regular files; times and the read-only
// and executable bits come from the archive. Reads `compressed` to its end,
// decompressing on a thread of its own; `on_read`, when given, runs on the
// calling thread before each read of the decompressed stream.
CryptoStatus extract_archive(ByteSource& compressed, const std::filesystem::path& staging,
                             const std::function<void()>& on_read = nullptr);

}  // namespace qm::ops
