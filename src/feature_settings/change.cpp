#include "feature_settings/change.hpp"

#include <algorithm>

#include "app/app.hpp"
#include "app/app_state.hpp"
#include "app/logging.hpp"
#include "app/save_config.hpp"
#include "common/text.hpp"
#include "disguise/appearance.hpp"
#include "feature_settings/publish.hpp"
#include "panic/hotkey.hpp"

namespace qm::feature_settings {

namespace {

constexpr std::size_t kSha256HexDigits = 64;

// Pieces between the "+" signs trimmed and rejoined, empty ones dropped; case
// and key names are left to the hotkey's own check. Fewer than two pieces
// cannot be a combination the owner meant.
std::string normalize_hotkey(std::string_view text) {
    std::string joined;
    int pieces = 0;
    while (true) {
        const auto plus = text.find('+');
        const std::string_view piece = trim_space(text.substr(0, plus));
        if (!piece.empty()) {
            if (pieces++ > 0) joined += '+';
            joined += piece;
        }
        if (plus == std::string_view::npos) break;
        text.remove_prefix(plus + 1);
    }
    return pieces >= 2 ? joined : std::string(panic::kDefaultPanicHotkey);
}

// Only a text that reads and names a key can ever be registered.
bool hotkey_is_usable(std::string_view text) {
    const auto hotkey = panic::parse_hotkey(text);
    return hotkey && hotkey->key;
}

}  // namespace

vault::FeatureSettings normalize_feature_settings(vault::FeatureSettings f) {
    std::vector<std::string> folders;
    for (const auto& folder : f.watched_folders) {
        const std::string_view t = trim_space(folder);
        if (!t.empty()) folders.emplace_back(t);
    }
    std::sort(folders.begin(), folders.end());
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    f.watched_folders = std::move(folders);

    std::erase_if(f.locked_apps, [](const vault::LockedApp& a) {
        return trim_space(a.path).empty() || a.hash.size() != kSha256HexDigits;
    });

    f.panic_hotkey = normalize_hotkey(f.panic_hotkey);
    f.intruder_photo_after = std::clamp<std::uint32_t>(f.intruder_photo_after, 1, kMaxPhotoAfter);
    if (!f.intruder_photo_legal_ok) f.intruder_photo_enabled = false;
    f.disguise = disguise::normalize_preset(std::move(f.disguise));
    return f;
}

Result<vault::FeatureSettings, std::string> current_features(app::App& app) {
    app::AppState& st = app.state();
    auto open = app::require_unlocked(st);
    if (!open) return Err{std::move(open).error()};
    open->key.wipe();
    vault::FeatureSettings features;
    {
        auto s = st.session.lock();
        if (!s->config) return Err<std::string>{"Aucun coffre."};
        features = s->config->features;
    }
    // The appearance file is shared by both vaults of the file and wins.
    features.disguise = disguise::load_appearance(st.data_dir);
    return features;
}

Result<vault::FeatureSettings, std::string> set_features(app::App& app, vault::FeatureSettings requested) {
    app::AppState& st = app.state();
    {
        auto open = app::require_unlocked(st);
        if (!open) return Err{std::move(open).error()};
        // The save below uses the session's own key, checked under the main lock.
    }
    vault::FeatureSettings features = normalize_feature_settings(std::move(requested));
    // Saved silently, an unusable combination would leave no panic hotkey at all.
    if (!hotkey_is_usable(features.panic_hotkey)) return Err{std::string(kInvalidHotkeyText)};

    vault::FeatureSettings answer;
    {
        auto guard = st.session.lock();
        app::Session& s = *guard;
        if (!s.config) return Err<std::string>{"Aucun coffre."};
        // Locked while this task waited for the lock.
        if (!s.session_key || !s.store_half) return Err{std::string(app::kVaultLockedFirstText)};
        // Only a saved record is installed and carried out, so a failed save
        // leaves the vault, the files beside it and the live disguise as they were.
        vault::VaultConfig next = *s.config;
        next.features = features;
        prepare_features(app, next, *s.session_key);
        auto saved = app::save_config(st, s.store_half, next, s.session_key, s.legacy);
        if (!saved) return Err{saved.error()};
        *s.config = std::move(next);
        publish_features(app, *s.config, *s.store_half);
        *st.features_cache.lock() = s.config->features;
        answer = s.config->features;
    }
    app::log_event(st, "settings", kFeaturesSavedText, "");
    return answer;
}

}  // namespace qm::feature_settings
