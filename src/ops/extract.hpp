#pragma once
// Decrypting a protected file back into a folder: written under a hidden
// staging name, then moved to the first free name beside what is there.
#include <filesystem>

#include "common/secret.hpp"
#include "crypto/error.hpp"
#include "ops/streams.hpp"

namespace qm::ops {

inline constexpr const char* kStagingPrefix = ".qmre-restore-";

// Final path of the extracted file or folder. `progress` counts the bytes of
// the protected file read (header included) and runs on the calling thread.
Result<std::filesystem::path, crypto::CryptoError> extract_item(const std::filesystem::path& protected_file,
                                                                const Key32& session_key,
                                                                const std::filesystem::path& destination,
                                                                const ProgressFn& progress);

}  // namespace qm::ops
