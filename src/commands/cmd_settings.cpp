/*
 * Reads and writes the open vault's general settings. Getting and setting answer the same JSON
 * shape, rebuilt from serialize_app_settings.
 */
#include "commands/cmd_settings.hpp"

#include "app/app.hpp"
#include "commands/args.hpp"
#include "feature_settings/app_settings.hpp"

namespace qm::commands {

namespace {

using nlohmann::ordered_json;

// Parsing the serialized text back gives exactly the fields and order serialize_app_settings
// writes, so both commands answer alike.
ordered_json settings_json(const vault::AppSettings& s) {
    return ordered_json::parse(vault::serialize_app_settings(s));
}

}  // namespace

app::CommandResult cmd_get_settings(app::App& app, Args&) {
    auto settings = feature_settings::current_app_settings(app);
    if (!settings) return Err(std::move(settings).error());
    return settings_json(*settings);
}

app::CommandResult cmd_set_settings(app::App& app, Args& args) {
    auto raw = args.value("settings");
    if (!raw) return Err(std::move(raw).error());
    auto read = vault::read_app_settings(*raw);
    // Settings that fail to read are reported through args.refusal as a refusal of the "settings"
    // argument, not as a bare error.
    if (!read) return Err(args.refusal("settings", read.error()));
    auto stored = feature_settings::set_app_settings(app, *read);
    if (!stored) return Err(std::move(stored).error());
    // Answers what set_app_settings stored, which the page should take over what it sent.
    return settings_json(*stored);
}

app::CommandResult cmd_autostart_status(app::App& app, Args&) { return ordered_json(app.seams().autostart->enabled()); }

}  // namespace qm::commands
