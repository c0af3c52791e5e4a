/*
 * The commands run by the dispatcher on the caller's thread: status, activity, locking, pending
 * paths, features, appearance, the app lock, the second vault note and disguise presets. They work
 * directly on the shared AppState, each taking the session lock for a short scope. The commands
 * that need an open vault check require_unlocked first and return its refusal unchanged.
 */
#include "commands/cmd_inline.hpp"

#include <mutex>

#include "app/app.hpp"
#include "app/app_state.hpp"
#include "applock/holds.hpp"
#include "auth/lock.hpp"
#include "auth/status.hpp"
#include "disguise/appearance.hpp"
#include "vault/features.hpp"

namespace qm::lib {

using nlohmann::ordered_json;

CommandResult cmd_status(App& app, Args&) { return auth::status(app).to_json(); }

CommandResult cmd_activity(App& app, Args&) {
    *app.state().last_activity.lock() = app.clock().now_mono();
    return ordered_json(nullptr);
}

CommandResult cmd_lock(App& app, Args&) {
    auth::lock_session(app, "manuel");
    return ordered_json(nullptr);
}

CommandResult cmd_take_pending_paths(App& app, Args&) {
    std::vector<std::string> paths;
    // Swapping with an empty vector hands the paths over and leaves the session's list empty, so
    // each pending path is answered only once.
    paths.swap(app.state().session.lock()->pending_paths);
    return ordered_json(paths);
}

CommandResult cmd_get_features(App& app, Args&) {
    AppState& st = app.state();
    auto open = require_unlocked(st);
    if (!open) return Err{std::move(open).error()};
    // Only the unlocked check is needed here, so the key copy it returned is wiped at once.
    open->key.wipe();
    vault::FeatureSettings features;
    {
        auto s = st.session.lock();
        // The vault is unlocked but has no configuration loaded.
        if (!s->config) return Err<std::string>{"Aucun coffre."};
        // The features are copied inside the braces, so the session lock is released before the
        // appearance file is read.
        features = s->config->features;
    }
    // The appearance file is shared by both vaults of the file and wins.
    features.disguise = disguise::load_appearance(st.data_dir);
    return ordered_json::parse(vault::serialize_feature_settings(features));
}

CommandResult cmd_get_appearance(App& app, Args&) {
    return ordered_json::parse(vault::serialize_disguise(disguise::load_appearance(app.state().data_dir)));
}

CommandResult cmd_app_lock_pending(App&, Args&) {
    auto pending = applock::peek_pending_app_lock();
    if (!pending) return ordered_json(nullptr);
    return ordered_json(pending->name);
}

CommandResult cmd_app_lock_allow(App& app, Args&) {
    // Programs are released only while the vault is unlocked.
    if (auto open = require_unlocked(app.state()); !open) return Err{std::move(open).error()};
    applock::release_app_locks(app);
    return ordered_json(nullptr);
}

CommandResult cmd_second_vault_status(App& app, Args&) {
    AppState& st = app.state();
    auto open = require_unlocked(st);
    if (!open) return Err{std::move(open).error()};
    auto s = st.session.lock();
    // Null both when no configuration is loaded and when it carries no second vault note.
    if (!s->config || !s->config->second_vault_note) return ordered_json(nullptr);
    return ordered_json(*s->config->second_vault_note);
}

CommandResult cmd_list_disguise_presets(App&, Args&) {
    ordered_json out = ordered_json::array();
    for (const auto& p : disguise::disguise_presets()) {
        ordered_json j;
        j["id"] = p.id;
        j["label"] = p.label;
        j["title"] = p.title;
        j["tooltip"] = p.tooltip;
        out.push_back(std::move(j));
    }
    return out;
}

}  // namespace qm::lib
