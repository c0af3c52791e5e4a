#pragma once
// Unlock throttling state, kept outside the vault in "throttle.json" of the
// data folder so that it works while the vault is locked. Whoever can write
// that folder can write the file: its notes are bounded so that they cannot
// rewrite the journal they are moved into, and the running program keeps its
// own copy of the counters so that a file it cannot read or write does not
// lift a lock-out.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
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
// A note is one line of French ("Échec de déverrouillage (PIN), tentative
// n° 7", "Surveillance : " and an error): longer ones are cut when noted and
// dropped when read.
inline constexpr std::size_t kMaxNoteBytes = 512;
// The longest file written: the counters, then 100 notes of
// [-9223372036854775808,"…"], every byte of the text escaped as \u00XX.
inline constexpr std::size_t kThrottleFileMaxBytes = 128 + kMaxPendingNotes * (6 * kMaxNoteBytes + 26);

// Appends a note (its detail cut to kMaxNoteBytes) and keeps only the newest
// kMaxPendingNotes.
void add_pending_note(Throttle& t, std::int64_t time, std::string detail);

std::string serialize_throttle(const Throttle& t);

// The record a text holds, nothing when it is damaged. Notes longer than
// kMaxNoteBytes are left out and only the newest kMaxPendingNotes kept.
std::optional<Throttle> read_throttle_text(std::string_view text);

// The file's record: the all-zero record when it is missing, nothing when it
// is there but cannot be read or is damaged.
std::optional<Throttle> read_throttle_file(const std::filesystem::path& data_dir);
// True when the file now holds `t`.
bool write_throttle_file(const std::filesystem::path& data_dir, const Throttle& t);

// Never fails: a missing, unreadable or damaged file gives the all-zero record.
Throttle load_throttle(const std::filesystem::path& data_dir);
// Never reports: a failed save leaves the earlier file as it was.
void save_throttle(const std::filesystem::path& data_dir, const Throttle& t);

// The notes that may enter the journal at `now`: none dated in the future,
// which would stay on top of the journal for ever.
std::vector<PendingNote> notes_due(std::vector<PendingNote> notes, std::int64_t now);

// The record as the running program sees it. The file is the truth while it
// can be read and its last save succeeded; otherwise the copy kept here
// stands in for it, with each counter the higher of the copy's and the
// file's, so a lock-out holds in a damaged file, a folder in its place or on
// a full disk, and a success on a full disk still opens once no lock-out is
// due. All under one leaf lock.
class ThrottleKeeper {
public:
    explicit ThrottleKeeper(std::filesystem::path data_dir);
    ThrottleKeeper(const ThrottleKeeper&) = delete;
    ThrottleKeeper& operator=(const ThrottleKeeper&) = delete;

    Throttle load();

    struct Update {
        Throttle record;            // as changed
        bool saved = false;         // the file holds it
        bool first_unsaved = false;  // the save failed, and the one before had not
    };
    // Load, change and save as one step, so two attempts recorded at once
    // both count. `change` must not take another lock of the program nor
    // call back into the keeper.
    Update update(const std::function<void(Throttle&)>& change);

private:
    Throttle current();

    std::mutex mutex_;
    const std::filesystem::path data_dir_;
    Throttle memory_;
    bool unsaved_ = false;  // the file is behind memory_
};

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
