#pragma once
// Each vault's journal key pair: the private key sealed in its configuration,
// the public key in "journal_pubs.bin" (one 33-byte slot per half: a flag
// byte, then the key or random bytes), readable while every vault is locked.
#include <array>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "common/result.hpp"
#include "common/secret.hpp"
#include "crypto/journal_box.hpp"
#include "vault/config.hpp"

namespace qm::vault {

inline constexpr const char* kJournalPubsFile = "journal_pubs.bin";
inline constexpr std::size_t kJournalSlotBytes = 33;
using JournalPubs = std::array<std::uint8_t, 2 * kJournalSlotBytes>;

inline constexpr const char* kBadJournalPubText = "clé publique journal invalide";
inline constexpr const char* kJournalPubSizeText = "clé publique journal : taille incorrecte";

// Gives `config` a fresh pair unless it holds both halves of one.
void ensure_journal_keypair(vault::VaultConfig& config, const Key32& master);

// The file when it holds exactly 66 bytes, else two unused slots of random
// bytes. Never writes.
JournalPubs load_journal_pubs(const std::filesystem::path& data_dir);

// The published keys, slot 0 first.
std::vector<crypto::PublicKey32> journal_recipients(const JournalPubs& pubs);

// Writes the half's slot (its key, or unused when the configuration has
// none) and keeps the other slot as read.
Status publish_journal_key(const std::filesystem::path& data_dir, int half, const vault::VaultConfig& config);

}  // namespace qm::vault
