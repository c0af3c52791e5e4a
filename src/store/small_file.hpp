#pragma once
// Reading the small state files the program keeps beside the vault.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "common/result.hpp"
#include "crypto/error.hpp"

namespace qm::store {

// The whole file, nullopt when it does not exist.
Result<std::optional<std::vector<std::uint8_t>>, crypto::IoError> read_whole(const std::filesystem::path& path);

// The whole file as text, nullopt when it is missing or cannot be read.
std::optional<std::string> read_text(const std::filesystem::path& path);

}  // namespace qm::store
