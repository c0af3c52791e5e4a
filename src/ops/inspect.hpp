#pragma once
// What a protected file on disk holds, read from its header alone.
#include <cstdint>
#include <string>

#include "common/result.hpp"
#include "common/secret.hpp"
#include "crypto/metadata.hpp"

namespace qm::ops {

inline constexpr const char* kNotThisVaultText = "Ce fichier .qmre n'appartient pas à ce coffre.";

struct HeaderInfo {
    std::string name;
    crypto::ItemKind kind = crypto::ItemKind::File;
    std::uint64_t size = 0;
};

// The file's own metadata when its header opens under `session_key`; no
// chunk is decrypted and the binding field is not compared. A path that
// cannot be opened answers the system's text; anything else wrong with the
// file (not a protected file, another vault, altered, cut short, not a
// regular file) answers kNotThisVaultText.
Result<HeaderInfo, std::string> inspect_protected_file(const std::string& path, const Key32& session_key);

}  // namespace qm::ops
