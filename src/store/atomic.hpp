#pragma once
// The one way the program replaces a file it owns: a sibling temporary is
// written, flushed and renamed over the target, then the folder is flushed,
// so a crash leaves either the old or the new file under the target's name.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "common/result.hpp"
#include "crypto/error.hpp"

namespace qm::store {

// The failing step's I/O error; its text() is the system's error in French.
using IoStatus = Result<void, crypto::IoError>;

// Sibling temporary of `target`: its extension replaced by "tmp-" + suffix,
// or ".tmp-" + suffix appended when it has none ("vault.qmv" gives
// "vault.tmp-<suffix>", "name" and ".cfg" give "name.tmp-<suffix>" and
// ".cfg.tmp-<suffix>").
std::filesystem::path atomic_temp_path(const std::filesystem::path& target, std::string_view suffix);

// Replaces or creates `target`. Files are created readable by their owner
// only. On any failure the temporary is removed and the target untouched.
IoStatus write_atomic(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);
IoStatus write_atomic(const std::filesystem::path& target, std::string_view text);
// The same, answering the new file's descriptor, open for reading: the
// file written, whatever another program puts at the name afterwards.
Result<int, crypto::IoError> write_atomic_held(const std::filesystem::path& target,
                                               std::span<const std::uint8_t> bytes);

// Like write_atomic, but leaves a target that already holds exactly `bytes`
// alone: true when the file was replaced. Files rewritten at every unlock
// then cost a read, not two flushes, when nothing changed.
Result<bool, crypto::IoError> write_atomic_if_changed(const std::filesystem::path& target,
                                                      std::span<const std::uint8_t> bytes);
Result<bool, crypto::IoError> write_atomic_if_changed(const std::filesystem::path& target, std::string_view text);

// Like write_atomic, but never replaces an existing target: true when the
// file was created, false when one already existed (and was left alone).
Result<bool, crypto::IoError> create_atomic(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);

}  // namespace qm::store
