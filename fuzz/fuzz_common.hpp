#pragma once
// What the fuzz targets and their seed maker share: the fixed keys under
// which seeds are sealed (so that a seed opens in the target that reads it),
// a private scratch folder per process, and small byte helpers.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/secret.hpp"
#include "crypto/journal_box.hpp"

namespace qm::fuzz {

// Keys known to both sides. Not secrets: they only let seeds open.
Key32 fixed_key(std::uint8_t tag);
inline Key32 session_key() { return fixed_key(1); }  // protected files
inline Key32 master_key() { return fixed_key(2); }   // older index, journal private key's seal
inline Key32 journal_private() { return fixed_key(3); }
crypto::PublicKey32 journal_public();
// The configuration's sealed journal private key (Base64), as the vault keeps it.
std::string journal_private_wrapped();
// Seed of the Ed25519 key that signs update seeds; its public line is
// what the update target trusts.
std::array<std::uint8_t, 32> signing_seed();

// A folder of this process's own, removed at exit. On tmpfs when there is
// one: targets that flush files then cost no disk writes.
const std::filesystem::path& scratch();

// Removes `p` and everything below it, whatever their modes.
void remove_tree(const std::filesystem::path& p);

// A fresh, empty folder below scratch().
std::filesystem::path fresh_folder(std::string_view name);

void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
void write_file(const std::filesystem::path& path, std::string_view text);

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}
inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Ends the run the way a sanitizer report does, so that libFuzzer keeps the
// input: a property the readers promise did not hold.
[[noreturn]] void broken(const char* what);

}  // namespace qm::fuzz
