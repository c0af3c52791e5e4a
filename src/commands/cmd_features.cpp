/*
 * Reads and changes the feature settings, and imports intruder photos. Setting runs in this order:
 * decode the "settings" value, refuse any watched folder or locked program path holding a NUL,
 * then store it. The answer is the settings as stored, not as sent.
 */
#include "commands/cmd_features.hpp"

#include <algorithm>

#include "commands/args.hpp"
#include "feature_settings/change.hpp"
#include "intruder/import.hpp"

namespace qm::commands {

using nlohmann::ordered_json;

app::CommandResult cmd_get_features(app::App& app, Args&) {
    auto features = feature_settings::current_features(app);
    if (!features) return Err{std::move(features).error()};
    // The settings go through the vault serializer and are parsed back, so the answer has the
    // stored JSON layout.
    return ordered_json::parse(vault::serialize_feature_settings(*features));
}

app::CommandResult cmd_set_features(app::App& app, Args& args) {
    auto raw = args.value("settings");
    if (!raw) return Err{std::move(raw).error()};
    auto settings = vault::read_feature_settings_arg(*raw);
    // The reader's own error becomes the detail of the bridge's refusal text for "settings", so
    // the page sees which argument was wrong.
    if (!settings) return Err{args.refusal("settings", settings.error())};
    // Watched folders and locked programs are paths the guard will open.
    if (!std::all_of(settings->watched_folders.begin(), settings->watched_folders.end(), is_path_text) ||
        !std::all_of(settings->locked_apps.begin(), settings->locked_apps.end(),
                     [](const vault::LockedApp& a) { return is_path_text(a.path); }))
        return Err{std::string(kNulInPathText)};
    // Only settings whose paths all passed the NUL check reach the store, and the stored version
    // is what gets serialized back.
    auto stored = feature_settings::set_features(app, std::move(settings).value());
    if (!stored) return Err{std::move(stored).error()};
    return nlohmann::ordered_json::parse(vault::serialize_feature_settings(*stored));
}

app::CommandResult cmd_intruder_photos(app::App& app, Args&) {
    auto imported = intruder::import_intruder_photos(app);
    if (!imported) return Err{std::move(imported).error()};
    // The import's own value is the command's answer.
    return std::move(imported).value();
}

}  // namespace qm::commands
