/*
 * Reads and writes the photo policy as JSON, with one optional policy per half held in an array
 * under a fixed key. Loading never fails: an unreadable, non-UTF-8 or unparsable file gives no
 * slots, and a file without the array gives both slots the single policy it holds. Saving loads
 * the file, replaces only the caller's slot and writes back only when the text changed, so the
 * other half's slot survives as read. photo_due asks every set slot in turn.
 */
#include "intruder/policy.hpp"

#include <nlohmann/json.hpp>

#include "common/file.hpp"
#include "common/text.hpp"
#include "store/atomic.hpp"

namespace qm::intruder {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr const char* kSlotsKey = "halves";

// Each member on its own: a wrong type takes the default, others are ignored.
PhotoPolicy read_policy(const json& v) {
    PhotoPolicy p;
    if (auto it = v.find("enabled"); it != v.end() && it->is_boolean()) p.enabled = it->get<bool>();
    if (auto it = v.find("legal"); it != v.end() && it->is_boolean()) p.legal = it->get<bool>();
    // Negative, fractional or non-numeric counts keep the default of 3.
    if (auto it = v.find("after"); it != v.end() && it->is_number_unsigned())
        p.after = static_cast<std::uint32_t>(it->get<std::uint64_t>());
    return p;
}

// Members go in a fixed order, so an unchanged policy serializes to the same text and the
// conditional write can skip the file.
ordered_json write_policy(const PhotoPolicy& p) {
    ordered_json o = ordered_json::object();
    o["after"] = p.after;
    o["enabled"] = p.enabled;
    o["legal"] = p.legal;
    return o;
}

// Any half other than 0, such as 1 or -1, shares slot 1.
std::size_t slot_of(int half) { return half == 0 ? 0 : 1; }

}  // namespace

PhotoPolicies load_photo_policy(const std::filesystem::path& data_dir) {
    PhotoPolicies out;
    auto text = read_whole_file(data_dir / kPhotoPolicyFile, kPhotoPolicyFileMaxBytes);
    if (!text || !is_utf8(*text)) return out;
    const json v = json::parse(*text, nullptr, false);
    if (!v.is_object()) return out;
    auto slots = v.find(kSlotsKey);
    if (slots == v.end()) {
        const PhotoPolicy shared = read_policy(v);
        out.slots = {shared, shared};
        return out;
    }
    if (!slots->is_array()) return out;
    // Entries past the second are ignored; a null or other non-object entry leaves its slot empty.
    for (std::size_t i = 0; i < out.slots.size() && i < slots->size(); ++i) {
        if ((*slots)[i].is_object()) out.slots[i] = read_policy((*slots)[i]);
    }
    return out;
}

std::string serialize_photo_policy(const PhotoPolicies& p) {
    ordered_json slots = ordered_json::array();
    // An empty slot is written as null, which loading reads back as empty.
    for (const auto& s : p.slots) slots.push_back(s ? write_policy(*s) : ordered_json(nullptr));
    ordered_json o = ordered_json::object();
    o[kSlotsKey] = std::move(slots);
    return o.dump();
}

void save_photo_policy(const std::filesystem::path& data_dir, int half, const vault::FeatureSettings& features) {
    PhotoPolicies stored = load_photo_policy(data_dir);
    auto& slot = stored.slots[slot_of(half)];
    const std::uint32_t kept_after = slot ? slot->after : PhotoPolicy{}.after;
    PhotoPolicy next;
    next.enabled = features.intruder_photo_enabled;
    next.legal = features.intruder_photo_legal_ok;
    // While the photo is off, the stored count is kept: a slot with after 5 saved with the feature
    // off and a setting of 2 keeps 5.
    next.after = features.intruder_photo_enabled ? features.intruder_photo_after : kept_after;
    // A zero count becomes 1, a photo at every failure.
    if (next.after == 0) next.after = 1;
    slot = next;
    (void)store::write_atomic_if_changed(data_dir / kPhotoPolicyFile, serialize_photo_policy(stored));
}

bool photo_due(const PhotoPolicies& p, std::uint32_t failures) {
    // Zero failures never take a photo.
    if (failures == 0) return false;
    for (const auto& s : p.slots) {
        // A slot needs both enabled and legal; with after 3, failures 3, 6 and 9 take a photo.
        if (s && s->enabled && s->legal && s->after != 0 && failures % s->after == 0) return true;
    }
    return false;
}

}  // namespace qm::intruder
