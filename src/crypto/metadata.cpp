#include "crypto/metadata.hpp"

#include <nlohmann/json.hpp>

#include <limits>
#include <set>
#include <vector>

namespace qm {

const char* item_kind_text(ItemKind k) noexcept { return k == ItemKind::Folder ? "folder" : "file"; }

std::optional<ItemKind> parse_item_kind(std::string_view text) noexcept {
    if (text == "file") return ItemKind::File;
    if (text == "folder") return ItemKind::Folder;
    return std::nullopt;
}

}  // namespace qm

namespace qm::crypto {

namespace {

using nlohmann::json;

std::optional<std::uint64_t> as_u64(const json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    return std::nullopt;
}

std::optional<std::int64_t> as_i64(const json& v) {
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
    if (v.is_number_unsigned() && v.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::int64_t>(v.get<std::uint64_t>());
    return std::nullopt;
}

constexpr const char* kKeys[6] = {"name", "kind", "size", "modified", "protectedAt", "fileCount"};

template <class T>
bool assign(std::optional<T> v, T& field) {
    if (v) field = *v;
    return v.has_value();
}

// Fills field `i` of `m` from `v`; false when the value has the wrong type.
bool set_field(Metadata& m, int i, const json& v) {
    switch (i) {
        case 0:
            if (!v.is_string()) return false;
            m.name = v.get<std::string>();
            return true;
        case 1: {
            if (!v.is_string()) return false;
            return assign(parse_item_kind(v.get_ref<const std::string&>()), m.kind);
        }
        case 2: return assign(as_u64(v), m.size);
        case 3:
            if (v.is_null()) {
                m.modified.reset();
                return true;
            }
            m.modified = as_i64(v);
            return m.modified.has_value();
        case 4: return assign(as_i64(v), m.protected_at);
        case 5: return assign(as_u64(v), m.file_count);
    }
    return false;
}

}  // namespace

Result<std::string, std::string> metadata_json(const Metadata& m) {
    nlohmann::ordered_json j;
    j["name"] = m.name;
    j["kind"] = item_kind_text(m.kind);
    j["size"] = m.size;
    j["modified"] = m.modified ? nlohmann::ordered_json(*m.modified) : nlohmann::ordered_json(nullptr);
    j["protectedAt"] = m.protected_at;
    j["fileCount"] = m.file_count;
    try {
        return j.dump();
    } catch (const json::exception& e) {
        return Err(std::string(e.what()));
    }
}

Result<Metadata, std::string> read_metadata(std::span<const std::uint8_t> text) {
    // The library keeps the last of two equal keys: spot repeats while parsing.
    std::vector<std::set<std::string>> seen;
    bool repeated = false;
    json::parser_callback_t watch = [&](int, json::parse_event_t ev, json& parsed) {
        switch (ev) {
            case json::parse_event_t::object_start: seen.emplace_back(); break;
            case json::parse_event_t::object_end: seen.pop_back(); break;
            case json::parse_event_t::key:
                if (!seen.back().insert(parsed.get<std::string>()).second) repeated = true;
                break;
            default: break;
        }
        return true;
    };
    json j = json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
    if (j.is_discarded()) return Err(std::string("invalid JSON"));
    if (repeated) return Err(std::string("duplicate key"));

    Metadata m;
    if (j.is_array()) {
        if (j.size() != 6) return Err(std::string("expected 6 values"));
        for (int i = 0; i < 6; ++i)
            if (!set_field(m, i, j[static_cast<std::size_t>(i)])) return Err(std::string("invalid ") + kKeys[i]);
        return m;
    }
    if (!j.is_object()) return Err(std::string("expected an object"));
    for (int i = 0; i < 6; ++i) {
        auto it = j.find(kKeys[i]);
        if (it == j.end()) {
            if (i == 3) continue;  // `modified` may be missing
            return Err(std::string("missing ") + kKeys[i]);
        }
        if (!set_field(m, i, *it)) return Err(std::string("invalid ") + kKeys[i]);
    }
    return m;
}

}  // namespace qm::crypto
