#pragma once
// Protecting one file or one folder into a blob of the store: encrypt into a
// temporary sibling, verify, move into place, then wipe the source. Nothing is
// wiped that is not in the verified blob.
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "common/secret.hpp"
#include "crypto/encoding.hpp"
#include "crypto/error.hpp"
#include "crypto/metadata.hpp"
#include "ops/streams.hpp"
#include "platform/clock.hpp"

namespace qm::ops {

struct Protected {
    crypto::Metadata meta;
    // The blob is in place but the source's wipe failed: the item must still
    // be recorded, and this is the path's answer.
    std::optional<crypto::CryptoError> wipe_error;
    // Folder only: entries added or changed during the protection stayed, so
    // the folder itself is still there.
    bool source_left = false;
};

struct ProtectInput {
    std::filesystem::path source;
    std::filesystem::path blob;                       // final blob file
    const Key32& session_key;
    ProgressFn progress;                              // "protect" reports
    std::span<const std::string> recovery_digests;    // folders: refuse recovery documents inside
    const platform::Clock& clock = platform::system_clock();
};

Result<Protected, crypto::CryptoError> protect_file(const ProtectInput& in);
Result<Protected, crypto::CryptoError> protect_folder(const ProtectInput& in);

// SHA-256 of the whole plaintext of a protected file of this vault.
Result<crypto::Digest32, crypto::CryptoError> verify_protected_file(const std::filesystem::path& path,
                                                                    const Key32& session_key);

// "." + blob file name + "." + 12 hex digits + ".tmp", beside the blob.
std::filesystem::path blob_temp_path(const std::filesystem::path& blob);

// Unix seconds of a modification time, absent before 1970.
std::optional<std::int64_t> modified_time(std::int64_t mtime_sec);

// Writes a protected file for `meta` at `tmp` (created, flushed to disk and
// closed), with the plaintext that `fill` writes; answers the plaintext's
// SHA-256. The caller removes `tmp` on failure.
Result<crypto::Digest32, crypto::CryptoError> write_protected_temp(
    const std::filesystem::path& tmp, const Key32& session_key, const crypto::Metadata& meta,
    const std::function<CryptoStatus(ByteSink&)>& fill);

// Moves a verified temporary to `blob`, never replacing one; removes it on failure.
CryptoStatus place_blob(const std::filesystem::path& tmp, const std::filesystem::path& blob);

// Checks the temporary's digest and moves it to `blob`; removes it on failure.
CryptoStatus verify_and_place(const std::filesystem::path& tmp, const std::filesystem::path& blob,
                              const Key32& session_key, const crypto::Digest32& written);

// "« <blob> » existe déjà" before the work, "<blob> existe déjà" after it.
crypto::CryptoError blob_exists_error(const std::filesystem::path& blob, bool before);

}  // namespace qm::ops
