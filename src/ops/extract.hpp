#pragma once
// Decrypting a protected file back into a folder: written under a hidden
// staging name, then moved to the first free name beside what is there.
#include <cstdint>
#include <filesystem>

#include "common/secret.hpp"
#include "crypto/error.hpp"
#include "ops/streams.hpp"

namespace qm::ops {

inline constexpr const char* kStagingPrefix = ".qmre-restore-";

// Where an extraction lands. A restore's copy must be on the disk before the
// blob goes: a power cut after the answer must not find a folder of empty
// files and no blob. A read-only copy lives in the temporary work folder until
// the next lock and needs no flush.
enum class Landing : std::uint8_t {
    Durable,    // the file or the whole tree, and its name in the destination, flushed before the answer
    Temporary,  // left to the system's own write-back
};

// Final path of the extracted file or folder. When the last flush of a
// durable landing fails, the copy stays in place and the error names it. `progress` counts the bytes of
// the protected file read (header included) and runs on the calling thread.
Result<std::filesystem::path, crypto::CryptoError> extract_item(const std::filesystem::path& protected_file,
                                                                const Key32& session_key,
                                                                const std::filesystem::path& destination,
                                                                const ProgressFn& progress,
                                                                Landing landing = Landing::Durable);

}  // namespace qm::ops
