#pragma once
// The digest by which a program file is recognised whatever its name.
#include <filesystem>
#include <string>

#include "crypto/stream.hpp"

namespace qm::crypto {

// 64 lower-case hexadecimal digits of the SHA-256 of the whole file.
IoResult<std::string> sha256_file_hex(const std::filesystem::path& path);

}  // namespace qm::crypto
