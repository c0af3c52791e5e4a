#pragma once
// Recognises a recovery-key document among the files of a folder while they
// are packed, on the bytes already being read.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "crypto/encoding.hpp"

namespace qm::ops {

inline constexpr const char* kRecoveryDocumentText =
    "Ce document contient votre clé de récupération : ne le chiffrez jamais avec Quillmere "
    "(gardez-le hors de cet ordinateur).";

bool has_recovery_name(std::string_view file_name);

class RecoveryScan {
public:
    // `size` is the file's length: files over 4 MiB are not examined.
    RecoveryScan(std::uint64_t size, std::span<const std::string> digests);
    void feed(std::span<const std::uint8_t> bytes);
    bool matched();

private:
    bool active_;
    std::span<const std::string> digests_;
    crypto::Sha256 sha_;
    std::string tail_;  // last bytes of the previous piece, for a marker cut in two
    bool marker_ = false;
};

}  // namespace qm::ops
