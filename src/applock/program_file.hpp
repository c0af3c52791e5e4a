#pragma once
// A program file as the app lock knows it: by the digest of its content,
// whatever its name, once it has passed the checks that make a lock on it
// one that holds.
#include <filesystem>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "crypto/stream.hpp"

namespace qm::applock {

inline constexpr const char* kOwnProgramText = "Quillmere ne peut pas se verrouiller lui-même.";
inline constexpr const char* kNotAProgramFileText = "Choisissez un fichier de programme.";
inline constexpr const char* kScriptNotRecognisedText =
    "Ce script ne peut pas être verrouillé : son interpréteur n'est pas reconnu.";

// 64 lower-case hexadecimal digits of the SHA-256 of the whole file.
crypto::IoResult<std::string> program_digest(const std::filesystem::path& path);

// The digest of a file chosen to be locked, or the French reason it cannot
// be. `own_program`: the running executable, refused because locking it
// would suspend every later launch of the program, the hand-over of paths
// included.
Result<std::string, std::string> lockable_program_digest(const std::filesystem::path& file,
                                                         const std::optional<std::filesystem::path>& own_program);

}  // namespace qm::applock
