/*
 * Keeps the unlock throttle record as compact JSON in the data folder, and bounds the pending
 * notes both when they are added and when they are read back. A missing file reads as a zeroed
 * record, while an unreadable or damaged one reads as nothing. ThrottleKeeper puts a remembered
 * copy over the file under its mutex. update reads, changes and writes the record in one step and
 * notes whether the write held, and while a save is outstanding later reads raise the file's
 * counters to the remembered ones.
 */
#include "vault/throttle.hpp"

#include <algorithm>
#include <array>
#include <system_error>

#include "common/file.hpp"
#include "store/atomic.hpp"

namespace qm::record {

Status Codec<vault::PendingNote>::read(const Json& v, vault::PendingNote& out) {
    if (!v.is_array()) return invalid_type(v, "a tuple of size 2");
    // A note must be an array of exactly two elements, time then detail. An element's own codec
    // error is passed up unchanged, and out is assigned only once both elements have been read.
    if (v.size() != 2) return Err("invalid length " + std::to_string(v.size()) + ", expected a tuple of size 2");
    vault::PendingNote n;
    if (auto s = Codec<std::int64_t>::read(v[0], n.time); !s) return s;
    if (auto s = Codec<std::string>::read(v[1], n.detail); !s) return s;
    out = std::move(n);
    return {};
}

OrderedJson Codec<vault::PendingNote>::write(const vault::PendingNote& n) {
    return OrderedJson::array({n.time, n.detail});
}

std::span<const Field<vault::Throttle>> RecordTable<vault::Throttle>::fields() {
    using T = vault::Throttle;
    static const std::array<Field<T>, 4> table{
        field<&T::failures>("failures"),
        field<&T::locked_until>("lockedUntil"),
        field<&T::pin_failures>("pinFailures", Presence::defaulted),
        field<&T::pending>("pending", Presence::defaulted),
    };
    return table;
}

}  // namespace qm::record

namespace qm::vault {
namespace {

constexpr std::string_view kEllipsis = "…";

std::filesystem::path throttle_file(const std::filesystem::path& data_dir) { return data_dir / "throttle.json"; }

// Cut on a character boundary, the cut marked.
void shorten(std::string& detail) {
    if (detail.size() <= kMaxNoteBytes) return;
    std::size_t cut = kMaxNoteBytes - kEllipsis.size();
    while (cut > 0 && (static_cast<unsigned char>(detail[cut]) & 0xC0) == 0x80) --cut;
    detail.resize(cut);
    detail += kEllipsis;
}

void keep_newest(std::vector<PendingNote>& notes) {
    // Notes are kept oldest first, so the excess is dropped from the front: 105 notes leave the
    // last 100.
    if (notes.size() > kMaxPendingNotes)
        notes.erase(notes.begin(), notes.end() - static_cast<std::ptrdiff_t>(kMaxPendingNotes));
}

}  // namespace

void add_pending_note(Throttle& t, std::int64_t time, std::string detail) {
    shorten(detail);
    t.pending.push_back(PendingNote{time, std::move(detail)});
    keep_newest(t.pending);
}

std::string serialize_throttle(const Throttle& t) { return record::to_compact(t); }

std::optional<Throttle> read_throttle_text(std::string_view text) {
    auto t = record::from_text<Throttle>(text);
    if (!t) return std::nullopt;
    // No note of this program is longer; a longer one was put there to
    // crowd the journal out.
    std::erase_if(t->pending, [](const PendingNote& n) { return n.detail.size() > kMaxNoteBytes; });
    keep_newest(t->pending);
    return std::move(t).value();
}

std::optional<Throttle> read_throttle_file(const std::filesystem::path& data_dir) {
    auto text = read_file_capped(throttle_file(data_dir), kThrottleFileMaxBytes);
    if (!text) {
        // Only a missing file counts as a fresh start. Any other refusal returns nothing, so that
        // callers can tell it apart from a zeroed record.
        if (text.error().why == FileRefusal::Missing) return Throttle{};
        return std::nullopt;
    }
    return read_throttle_text(*text);
}

bool write_throttle_file(const std::filesystem::path& data_dir, const Throttle& t) {
    std::error_code ec;
    // A failure to create the folder is ignored here. The result of the atomic write alone decides
    // what is returned.
    std::filesystem::create_directories(data_dir, ec);
    return store::write_atomic(throttle_file(data_dir), serialize_throttle(t)).ok();
}

Throttle load_throttle(const std::filesystem::path& data_dir) {
    return read_throttle_file(data_dir).value_or(Throttle{});
}

void save_throttle(const std::filesystem::path& data_dir, const Throttle& t) {
    (void)write_throttle_file(data_dir, t);
}

std::vector<PendingNote> notes_due(std::vector<PendingNote> notes, std::int64_t now) {
    // Keeps the notes dated at or before now. A note timed at now + 1 is left out.
    std::erase_if(notes, [now](const PendingNote& n) { return n.time > now; });
    return notes;
}

ThrottleKeeper::ThrottleKeeper(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}

Throttle ThrottleKeeper::current() {
    auto file = read_throttle_file(data_dir_);
    // The file is taken as it is only when it reads and no save is outstanding. In that case it
    // also refreshes the remembered copy.
    if (file && !unsaved_) {
        memory_ = *file;
        return *file;
    }
    // Otherwise the remembered copy is the starting point. If the file did read, only the three
    // counters are raised to the larger of the two; the pending notes come from memory alone.
    Throttle t = memory_;
    if (file) {
        t.failures = std::max(t.failures, file->failures);
        t.locked_until = std::max(t.locked_until, file->locked_until);
        t.pin_failures = std::max(t.pin_failures, file->pin_failures);
    }
    return t;
}

Throttle ThrottleKeeper::load() {
    std::lock_guard lock(mutex_);
    return current();
}

ThrottleKeeper::Update ThrottleKeeper::update(const std::function<void(Throttle&)>& change) {
    std::lock_guard lock(mutex_);
    Update u;
    u.record = current();
    change(u.record);
    u.saved = write_throttle_file(data_dir_, u.record);
    // This is true only when saving goes from working to failing: two failing updates in a row
    // give true, then false.
    u.first_unsaved = !u.saved && !unsaved_;
    // memory_ takes the changed record whether or not the write held, so a failed save does not
    // lose the change for later reads.
    memory_ = u.record;
    unsaved_ = !u.saved;
    return u;
}

}  // namespace qm::vault
