#pragma once
// Recognises a file holding a vault's recovery key, so that it is never taken
// into the vault: by its name, by the digest of an exported document, or by
// the marker every exported document carries.
#include <cstddef>
#include <filesystem>
#include <span>
#include <string>

namespace qm::store {

inline constexpr const char* kRecoveryDocPrefix = "quillmere-cle-de-recuperation";
inline constexpr const char* kRecoveryDocMarker = "QUILLMERE-RECOVERY-KEY-DOCUMENT";
inline constexpr std::size_t kRecoveryDocMaxBytes = 4 * 1024 * 1024;

// `digests`: the open vault's recoveryPdfHashes, or empty when none is loaded.
// A link, a folder, anything but a regular file, a file over 4 MiB and a
// file that cannot be read are not documents (unless named like one).
bool is_recovery_document(const std::filesystem::path& path, std::span<const std::string> digests);

}  // namespace qm::store
