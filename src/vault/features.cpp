/*
 * Maps the feature settings, the locked programs and the disguise to JSON keys for the generic
 * record code, then offers thin readers and writers over it. Every field in these three tables is
 * marked defaulted. Text readers go through from_text, argument readers take an already parsed
 * JSON value through from_json, and writers produce the compact form, with one pretty form for the
 * disguise.
 */
#include "vault/features.hpp"

#include <array>

namespace qm::record {

namespace {
constexpr auto defaulted = Presence::defaulted;
}

// Lists of locked programs are read as std::vector<LockedApp>, each element with this table.
std::span<const Field<vault::LockedApp>> RecordTable<vault::LockedApp>::fields() {
    using A = vault::LockedApp;
    static const std::array<Field<A>, 3> table{
        field<&A::path>("path", defaulted),
        field<&A::hash>("hash", defaulted),
        field<&A::name>("name", defaulted),
    };
    return table;
}

std::span<const Field<vault::Disguise>> RecordTable<vault::Disguise>::fields() {
    using D = vault::Disguise;
    static const std::array<Field<D>, 4> table{
        field<&D::enabled>("enabled", defaulted),
        field<&D::preset>("preset", defaulted),
        field<&D::hide_taskbar>("hideTaskbar", defaulted),
        field<&D::neutral_context_menu>("neutralContextMenu", defaulted),
    };
    return table;
}

// locked_apps and disguise use the two tables above, so reading FeatureSettings reads them as
// well.
std::span<const Field<vault::FeatureSettings>> RecordTable<vault::FeatureSettings>::fields() {
    using F = vault::FeatureSettings;
    static const std::array<Field<F>, 8> table{
        field<&F::watched_folders>("watchedFolders", defaulted),
        field<&F::locked_apps>("lockedApps", defaulted),
        field<&F::panic_hotkey>("panicHotkey", defaulted),
        field<&F::panic_on_session_lock>("panicOnSessionLock", defaulted),
        field<&F::intruder_photo_enabled>("intruderPhotoEnabled", defaulted),
        field<&F::intruder_photo_after>("intruderPhotoAfter", defaulted),
        field<&F::intruder_photo_legal_ok>("intruderPhotoLegalOk", defaulted),
        field<&F::disguise>("disguise", defaulted),
    };
    return table;
}

}  // namespace qm::record

namespace qm::vault {

// Member defaults apply: hotkey Ctrl+Alt+L, panic on session lock, intruder_photo_after 3, preset
// calculator, and every other flag off or list empty.
FeatureSettings default_feature_settings() { return FeatureSettings{}; }

Result<FeatureSettings, std::string> read_feature_settings(std::string_view text) {
    return record::from_text<FeatureSettings>(text);
}
Result<std::vector<LockedApp>, std::string> read_locked_apps(std::string_view text) {
    return record::from_text<std::vector<LockedApp>>(text);
}
Result<Disguise, std::string> read_disguise(std::string_view text) { return record::from_text<Disguise>(text); }

Result<FeatureSettings, std::string> read_feature_settings_arg(const nlohmann::json& value) {
    return record::from_json<FeatureSettings>(value);
}
// Reads a whole list from a parsed value, the counterpart of read_locked_apps.
Result<std::vector<LockedApp>, std::string> read_locked_app(const nlohmann::json& list) {
    return record::from_json<std::vector<LockedApp>>(list);
}
Result<Disguise, std::string> read_disguise_arg(const nlohmann::json& value) {
    return record::from_json<Disguise>(value);
}

std::string serialize_feature_settings(const FeatureSettings& f) { return record::to_compact(f); }
// Writes one entry, not a list.
std::string serialize_locked_app(const LockedApp& a) { return record::to_compact(a); }
std::string serialize_disguise(const Disguise& dg) { return record::to_compact(dg); }
std::string serialize_disguise_pretty(const Disguise& dg) { return record::to_pretty(dg); }

}  // namespace qm::vault
