#pragma once
// Unlock throttling state, kept outside the vault in "throttle.json" of the
// data folder so that it works while the vault is locked.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/record.hpp"

namespace qm::vault {

// A failure noted while the vault was locked; written as [time, detail].
struct PendingNote {
    std::int64_t time = 0;
    std::string detail;
    bool operator==(const PendingNote&) const = default;
};

struct Throttle {
    std::uint32_t failures = 0;     // consecutive failed unlocks
    std::int64_t locked_until = 0;  // unlocking refused while now < locked_until
    std::uint32_t pin_failures = 0;
    std::vector<PendingNote> pending;  // oldest first
    bool operator==(const Throttle&) const = default;
};

inline constexpr std::size_t kMaxPendingNotes = 100;
// The counters and 100 notes of a line each: far below 1 MiB.
inline constexpr std::size_t kThrottleFileMaxBytes = 1024 * 1024;

// Appends a note and keeps only the newest kMaxPendingNotes.
void add_pending_note(Throttle& t, std::int64_t time, std::string detail);

std::string serialize_throttle(const Throttle& t);

// Never fails: a missing, unreadable or damaged file gives the all-zero record.
Throttle load_throttle(const std::filesystem::path& data_dir);
// Never reports: a failed save leaves the earlier file as it was.
void save_throttle(const std::filesystem::path& data_dir, const Throttle& t);

// Load, change and save as one step under a process-wide leaf lock, so two
// attempts recorded at once both count. `change` must not take another lock
// of the program nor call back into the throttle. Returns the record as saved.
Throttle update_throttle(const std::filesystem::path& data_dir, const std::function<void(Throttle&)>& change);

}  // namespace qm::vault

namespace qm::record {
template <>
struct Codec<vault::PendingNote> {
    static Status read(const Json& v, vault::PendingNote& out);
    static OrderedJson write(const vault::PendingNote& n);
};
template <>
struct RecordTable<vault::Throttle> {
    static constexpr const char* name = "Throttle";
    static std::span<const Field<vault::Throttle>> fields();
};
}  // namespace qm::record
