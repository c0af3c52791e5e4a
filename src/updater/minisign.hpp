#pragma once
// Ed25519 signatures in the minisign format, verified with libsodium.
//
// Public key: the base64 line of a minisign public key file ("Ed", 8-byte key
// id, 32-byte key). Signature file: an untrusted comment line, the base64 of
// "ED" + key id + the signature of the BLAKE2b-512 digest of the file, a line
// "trusted comment: <text>", and the base64 of a signature over the first
// signature followed by that text. Only the pre-hashed form ("ED", minisign's
// default) is accepted: the legacy form would need the whole package in memory.
#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace qm::updater {

inline constexpr std::size_t kKeyIdSize = 8;

struct PublicKey {
    std::array<std::uint8_t, kKeyIdSize> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    std::array<std::uint8_t, kKeyIdSize> key_id{};
    std::array<std::uint8_t, 64> signature{};  // over BLAKE2b-512 of the file
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};  // over signature || trusted comment
};

// Surrounding blanks are ignored.
Result<PublicKey, std::string> parse_public_key(std::string_view base64_line);
Result<Signature, std::string> parse_signature(std::string_view file_text);

// The key id and the signature over the trusted comment (needs no file).
Status verify_trusted_comment(const PublicKey& key, const Signature& sig);

// Both signatures under `key`, for a file whose BLAKE2b-512 digest is given.
Status verify_digest(const PublicKey& key, const Signature& sig, std::span<const std::uint8_t, 64> digest);

// BLAKE2b-512 of a file's bytes, read in pieces.
Result<std::array<std::uint8_t, 64>, std::string> file_digest(const std::filesystem::path& path);

}  // namespace qm::updater
