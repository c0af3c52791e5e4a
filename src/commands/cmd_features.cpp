#include "commands/cmd_features.hpp"

#include "app/app.hpp"
#include "app/app_state.hpp"
#include "commands/args.hpp"
#include "disguise/appearance.hpp"
#include "feature_settings/change.hpp"
#include "intruder/import.hpp"

namespace qm::commands {

using nlohmann::ordered_json;

app::CommandResult cmd_get_features(app::App& app, Args&) {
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
    return ordered_json::parse(vault::serialize_feature_settings(features));
}

app::CommandResult cmd_set_features(app::App& app, Args& args) {
    auto raw = args.value("settings");
    if (!raw) return Err{std::move(raw).error()};
    auto settings = vault::read_feature_settings_arg(*raw);
    if (!settings) return Err{args.refusal("settings", settings.error())};
    auto stored = feature_settings::set_features(app, std::move(settings).value());
    if (!stored) return Err{std::move(stored).error()};
    return nlohmann::ordered_json::parse(vault::serialize_feature_settings(*stored));
}

app::CommandResult cmd_intruder_photos(app::App& app, Args&) {
    auto imported = intruder::import_intruder_photos(app);
    if (!imported) return Err{std::move(imported).error()};
    return std::move(imported).value();
}

}  // namespace qm::commands
