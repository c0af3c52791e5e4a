#include "vault/throttle.hpp"

#include <array>
#include <mutex>
#include <system_error>

#include "common/file.hpp"
#include "store/atomic.hpp"

namespace qm::record {

Status Codec<vault::PendingNote>::read(const Json& v, vault::PendingNote& out) {
    if (!v.is_array()) return invalid_type(v, "a tuple of size 2");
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

std::mutex& throttle_lock() {
    static std::mutex m;
    return m;
}

std::filesystem::path throttle_file(const std::filesystem::path& data_dir) { return data_dir / "throttle.json"; }

Throttle load_unlocked(const std::filesystem::path& data_dir) {
    auto text = read_whole_file(throttle_file(data_dir), kThrottleFileMaxBytes);
    if (!text) return {};
    auto t = record::from_text<Throttle>(*text);
    return t ? *t : Throttle{};
}

void save_unlocked(const std::filesystem::path& data_dir, const Throttle& t) {
    std::error_code ec;
    std::filesystem::create_directories(data_dir, ec);
    (void)store::write_atomic(throttle_file(data_dir), serialize_throttle(t));
}

}  // namespace

void add_pending_note(Throttle& t, std::int64_t time, std::string detail) {
    t.pending.push_back(PendingNote{time, std::move(detail)});
    if (t.pending.size() > kMaxPendingNotes)
        t.pending.erase(t.pending.begin(), t.pending.end() - static_cast<std::ptrdiff_t>(kMaxPendingNotes));
}

std::string serialize_throttle(const Throttle& t) { return record::to_compact(t); }

Throttle load_throttle(const std::filesystem::path& data_dir) {
    std::lock_guard lock(throttle_lock());
    return load_unlocked(data_dir);
}

void save_throttle(const std::filesystem::path& data_dir, const Throttle& t) {
    std::lock_guard lock(throttle_lock());
    save_unlocked(data_dir, t);
}

Throttle update_throttle(const std::filesystem::path& data_dir, const std::function<void(Throttle&)>& change) {
    std::lock_guard lock(throttle_lock());
    Throttle t = load_unlocked(data_dir);
    change(t);
    save_unlocked(data_dir, t);
    return t;
}

}  // namespace qm::vault
